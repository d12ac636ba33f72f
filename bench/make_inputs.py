#!/usr/bin/env python3
"""Writes the benchmark's Intel HEX inputs into a folder, the same bytes on every run.

full16.hex      a full-size image (253952 bytes) as 16-byte records, with an
                extended linear address record at the start of each 64 KiB
full255.hex     the same image as records of up to 255 bytes
rewritten.hex   the records of full16.hex repeated until the file is ~200 MB
glued.hex       ~1 GB of 16-byte records with no whitespace between them, then a
                line break and the end-of-file record
"""
import random
import sys
from pathlib import Path

IMAGE_SIZE = 253952  # the largest image the bootloader takes
SEGMENT = 0x10000    # the span an extended linear address record covers
SEED = 20240501
REWRITTEN_SIZE = 200_000_000
GLUED_SIZE = 1_000_000_000
END_OF_FILE = ":00000001FF"


def record(address, rtype, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def image_records(image, record_size, leading_base):
    """Records of `image`, none crossing a 64 KiB boundary, each base set first."""
    records = []
    for segment_start in range(0, len(image), SEGMENT):
        if segment_start or leading_base:
            records.append(record(0, 0x04, (segment_start // SEGMENT).to_bytes(2, "big")))
        segment_end = min(segment_start + SEGMENT, len(image))
        for start in range(segment_start, segment_end, record_size):
            end = min(start + record_size, segment_end)
            records.append(record(start - segment_start, 0x00, image[start:end]))
    return records


def write_repeated(path, unit, total_size, tail):
    repeats = max(1, total_size // len(unit))
    with open(path, "w", newline="") as out:
        for _ in range(repeats):
            out.write(unit)
        out.write(tail)


def main(folder):
    folder = Path(folder)
    image = random.Random(SEED).randbytes(IMAGE_SIZE)
    lines16 = "".join(r + "\n" for r in image_records(image, 16, leading_base=True))
    lines255 = "".join(r + "\n" for r in image_records(image, 255, leading_base=True))
    (folder / "full16.hex").write_text(lines16 + END_OF_FILE + "\n", newline="")
    (folder / "full255.hex").write_text(lines255 + END_OF_FILE + "\n", newline="")
    write_repeated(folder / "rewritten.hex", lines16, REWRITTEN_SIZE, END_OF_FILE + "\n")
    glued = "".join(image_records(image, 16, leading_base=False))
    write_repeated(folder / "glued.hex", glued, GLUED_SIZE, "\n" + END_OF_FILE + "\n")
    (folder / "image.bin").write_bytes(image)


if __name__ == "__main__":
    main(sys.argv[1])
