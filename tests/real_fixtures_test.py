#!/usr/bin/python3
"""Runs vorlane on the HEX files made by real tools (tests/fixtures/real/).

A file with an expected image NAME.bin (made by avr-objcopy, not by vorlane)
must convert: its `.raw` equals the image, and its `.syx`, read back by the
MIDI library mido, carries the image block by block. Every other file must be
refused with the run's whole console text given below and exit status 1,
leaving no output file.

Usage: real_fixtures_test.py VORLANE FIXTURE_DIR
"""

import math
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from typing import Tuple

import mido

VORLANE = ""
FIXTURE_DIR = Path()

BANNER = "\n..:: vorlane v1.00 ::..\n"
SEPARATOR = "----\n"
BLOCK_SIZE = 256
ERASED = 0xFF
# The bytes between F0 and F7 that open every message to the bootloader:
# non-commercial manufacturer 7D, then 03 03 7F 7F 7F.
HEADER = bytes([0x7D, 0x03, 0x03, 0x7F, 0x7F, 0x7F])
NYBBLE_MASK = 0x0F
FIRST_STATUS_BYTE = 0x80


def processing(name: str) -> str:
    return f'{BANNER}*** Processing "{name}" ... '


READ_ERROR = "Error: couldn't read the hex file.\n"

# Refused fixture -> the whole console text of its run.
REFUSED = {
    # avr-gcc put the 16-byte signature block at 0x3DFF8: its last 8 bytes lie
    # in the bootloader's area.
    "avr-too-big.hex": "okay.\n*** 253960 bytes of data.\n"
                       "Error: data size is too big. Expected <= 253952 bytes.\n",
    # srec_cat placed 4096 bytes at 0x100: the application must start at 0.
    "srec-at-0x100.hex": "okay.\n*** 4352 bytes of data.\n*** Start: 256\n"
                         "Error: expected start from zero. Is this a bootloader hex?\n",
    # A start linear address record (05): the bootloader always starts at 0.
    "intelhex-start-linear.hex": READ_ERROR,
    # A start segment address record (03), refused the same way.
    "intelhex-start-segment.hex": READ_ERROR,
}


def converted_console(name: str, byte_total: int, suffix: str) -> str:
    return (f"{processing(name)}okay.\n*** {byte_total} bytes of data.\n*** Start: 0\n\n"
            f'*** Output file: "{name}{suffix}". The file will be overwritten.\n'
            f"Writing... Done.\n{SEPARATOR}")


def decode_payload(payload: bytes) -> bytes:
    """Joins the payload's nybble pairs, low nybble first, into bytes."""
    return bytes(low | high << 4 for low, high in zip(payload[0::2], payload[1::2]))


class RealFixtures(unittest.TestCase):
    def setUp(self) -> None:
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)

    def copy_fixture(self, name: str) -> Path:
        """A new folder holding only a copy of fixture `name`."""
        folder = Path(tempfile.mkdtemp(dir=self.work))
        shutil.copy(FIXTURE_DIR / name, folder / name)
        return folder

    def run_vorlane(self, folder: Path, name: str, *options: str) -> Tuple[str, int]:
        """Runs vorlane on `name` inside `folder`; returns its console text and exit status."""
        run = subprocess.run([VORLANE, *options, name], cwd=folder, capture_output=True)
        self.assertEqual(run.stderr, b"")
        return run.stdout.decode(), run.returncode

    def accepted(self):
        for hex_path in sorted(FIXTURE_DIR.glob("*.hex")):
            if hex_path.name not in REFUSED:
                yield hex_path.name, hex_path.with_suffix(".bin").read_bytes()

    def test_every_fixture_has_an_expected_outcome(self) -> None:
        for hex_path in sorted(FIXTURE_DIR.glob("*.hex")):
            with self.subTest(hex_path.name):
                self.assertNotEqual(hex_path.name in REFUSED,
                                    hex_path.with_suffix(".bin").exists())

    def test_raw_image_equals_the_image_of_avr_objcopy(self) -> None:
        for name, image in self.accepted():
            with self.subTest(name):
                folder = self.copy_fixture(name)
                self.assertEqual(self.run_vorlane(folder, name, "-r"),
                                 (converted_console(name, len(image), ".raw"), 0))
                self.assertEqual((folder / (name + ".raw")).read_bytes(), image)

    def test_sysex_read_back_by_mido_carries_the_image(self) -> None:
        for name, image in self.accepted():
            with self.subTest(name):
                folder = self.copy_fixture(name)
                self.assertEqual(self.run_vorlane(folder, name),
                                 (converted_console(name, len(image), ".syx"), 0))
                self.check_sysex(folder / (name + ".syx"), image)

    def check_sysex(self, path: Path, image: bytes) -> None:
        stream = path.read_bytes()
        messages = mido.read_syx_file(str(path))
        # Nothing but these messages in the file.
        self.assertEqual(b"".join(bytes(message.bin()) for message in messages), stream)
        block_count = math.ceil(len(image) / BLOCK_SIZE)
        self.assertEqual(len(messages), block_count + 2)
        for message in messages:
            self.assertEqual(message.type, "sysex")
            self.assertTrue(all(byte < FIRST_STATUS_BYTE for byte in message.data))
            self.assertEqual(bytes(message.data[:len(HEADER)]), HEADER)
        self.assertEqual(bytes(messages[0].data), HEADER)
        self.assertEqual(bytes(messages[-1].data), HEADER)
        decoded = bytearray()
        for message in messages[1:-1]:
            payload = bytes(message.data[len(HEADER):])
            self.assertEqual(len(payload), 2 * BLOCK_SIZE)
            self.assertTrue(all(byte <= NYBBLE_MASK for byte in payload))
            decoded += decode_payload(payload)
        padding = bytes([ERASED]) * (block_count * BLOCK_SIZE - len(image))
        self.assertEqual(bytes(decoded), image + padding)

    def test_refused_fixtures(self) -> None:
        for name, outcome in REFUSED.items():
            for options in [(), ("-r",)]:
                with self.subTest(name, options=options):
                    folder = self.copy_fixture(name)
                    self.assertEqual(self.run_vorlane(folder, name, *options),
                                     (processing(name) + outcome + SEPARATOR, 1))
                    self.assertEqual([path.name for path in folder.iterdir()], [name])


if __name__ == "__main__":
    VORLANE, FIXTURE_DIR = sys.argv[1], Path(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
