// The sentence for each fault a HEX file can have, checked on a small file
// that has it (tests/fixtures/hex-faults/) and on the real tools' files that
// show it (tests/fixtures/real/): read whole, and fed in one-byte pieces to
// the loader and to the finder, as the page feeds slices.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "image/firmware_image.h"
#include "image/hex_fault_finder.h"
#include "image/hex_loader.h"
#include "image/load_fault.h"

namespace {

// `name` is a path below the fixtures folder and includes the subfolder, so one table can mix
// "hex-faults/..." and "real/..." files.
std::string fixture(const std::string& name) { return std::string(VORLANE_FIXTURES) + "/" + name; }

// Binary mode hands over the bytes as they stand in the file, with no line ends translated, so the
// columns are counted on the real text. A file that cannot be opened reads as an empty text, not
// as an error.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The sentence for the file at `path`, loaded from the file, or "" if it fits.
LoadFault faultOfFile(const std::string& path) {
  FirmwareImage image(kImageCapacity);
  LoadFault fault;
  // The fit is judged only on an image that loaded; after a failed load, `fault` stays as
  // loadHexFile filled it.
  if (loadHexFile(image, path, fault)) fault = bootloaderFitFault(image);
  return fault;
}

/// The same, with the text fed to the loader and to the finder a byte at a time.
LoadFault faultOfPieces(const std::string& text) {
  // One-byte pieces split every record between calls, so whatever the loader and the finder must
  // remember from one call to the next is put to use. A false from feed ends the loop early.
  FirmwareImage image(kImageCapacity);
  HexLoader loader(image);
  for (char c : text) {
    if (!loader.feed(&c, 1)) break;
  }
  // Running out of text without a refusal does not yet mean a whole file: the text may end inside
  // a record or lack its end-of-file record. That is why finished() decides, and only a finished
  // image goes on to the fit check.
  if (loader.finished()) return bootloaderFitFault(image);
  // The finder is built from the loader's stop and then reads the text again from its first byte,
  // so a caller must still have the text, or be able to read it twice.
  HexFaultFinder finder(loader.stop());
  for (char c : text) {
    if (!finder.feed(&c, 1)) break;
  }
  return finder.fault();
}

// A record with count 0x10 has 1 + 2 + 4 + 2 + 32 + 2 = 43 characters: mark, count, address, type,
// data and checksum. Its checksum therefore begins at column 42, and a record glued to its end at
// column 44. The bootloader's limit of 253952 bytes is 0x3E000, so 0x3DFFF is the last address
// that fits and 0x3E007 lies 8 bytes past it.
TEST(LoadFault, EachFaultIsToldWithItsLineAndCause) {
  const struct {
    const char* file;
    std::string sentence;
  } rows[] = {
      {"hex-faults/checksum.hex", "line 2, column 42: the checksum is 0x69, but the record's bytes need 0x68"},
      {"hex-faults/not-hex-digit.hex", "line 3, column 21: 'G' is not a hex digit"},
      {"hex-faults/cut-short.hex",
       "line 3: the file ends inside a record, after 25 of the 43 characters its count 0x10 needs"},
      {"hex-faults/line-cut-short.hex",
       "line 2: the record stops after 37 characters, but its count 0x10 needs 43"},
      {"hex-faults/record-without-count.hex",
       "line 2: the record stops after 1 character, before its count"},
      {"hex-faults/count-disagrees.hex",
       "line 2: the count 0x0F says 15 data bytes, but the record holds 16 (its checksum fits a "
       "count of 0x10)"},
      {"hex-faults/start-segment.hex",
       "line 1: record type 03 (start segment address) is not taken, only 00, 01, 02 and 04: the "
       "bootloader always starts the firmware at 0, so leave the start address out"},
      {"real/intelhex-start-segment.hex",
       "line 1: record type 03 (start segment address) is not taken, only 00, 01, 02 and 04: the "
       "bootloader always starts the firmware at 0, so leave the start address out"},
      {"real/intelhex-start-linear.hex",
       "line 1: record type 05 (start linear address) is not taken, only 00, 01, 02 and 04: the "
       "bootloader always starts the firmware at 0, so leave the start address out"},
      {"hex-faults/no-end-record.hex",
       "the file ends after line 2 without an end-of-file record (:00000001FF)"},
      {"hex-faults/glued-record.hex",
       "line 2, column 44: a record begins right after the previous record's checksum: put a line "
       "break between them"},
      {"hex-faults/fuse-section.hex",
       "line 3: data at address 0x820000, far beyond the 256 KiB flash, are an AVR build's fuse "
       "section: make the HEX file without it (avr-objcopy -R .eeprom -R .fuse -R .lock -R "
       ".signature)"},
      {"hex-faults/beyond-flash.hex",
       "line 3: data from address 0x3FFF0 to 0x4000F reach beyond the 256 KiB flash, which ends "
       "at 0x3FFFF"},
      {"hex-faults/no-start-mark.hex", "line 2, column 1: a record must begin with ':', not '1'"},
      {"hex-faults/short-address-record.hex",
       "line 1: an extended linear address record (type 04) needs 2 data bytes, not 1"},
      {"hex-faults/empty.hex", "the file holds no Intel HEX record"},
      {"hex-faults/no-data.hex", "the Intel HEX file holds no data"},
      {"hex-faults/not-from-zero.hex", "the data start at address 0x100 (256), not at 0"},
      {"real/srec-at-0x100.hex", "the data start at address 0x100 (256), not at 0"},
      {"real/avr-too-big.hex",
       "the data reach address 0x3E007, past the bootloader's limit: the firmware may fill addresses 0 to "
       "0x3DFFF (253952 bytes)"},
  };
  for (const auto& row : rows) {
    const std::string path = fixture(row.file);
    // Both ways of reading are held to the same sentence, so a change to the wording or to the
    // order of the checks must reach the loader and the finder alike.
    EXPECT_EQ(loadFaultText(faultOfFile(path)), row.sentence) << row.file;
    EXPECT_EQ(loadFaultText(faultOfPieces(readText(path))), row.sentence) << row.file << " in pieces";
  }
}

// Blank lines before the first ':' do not count against a text, but a byte order mark does. Once a
// record has begun, a bad digit or a wrong checksum leaves startsAsHex true: in ":00000001FE" the
// bytes add up to 1, so the checksum would have to be FF.
TEST(LoadFault, OnlyTextThatDoesNotBeginAsARecordIsNotPlainlyHex) {
  const struct {
    std::string text;
    bool startsAsHex;
  } rows[] = {
      {"", false},
      {" \n\t", false},
      {"\xEF\xBB\xBF:00000001FF\n", false},
      {"\n\n:0000000GFF\n", true},
      {":00000001FE\n", true},
  };
  for (const auto& row : rows) {
    FirmwareImage image(kImageCapacity);
    LoadFault fault;
    // Each text must fail to load, or there would be no fault whose startsAsHex could be compared.
    // The assertion ends the whole test, not just this row.
    ASSERT_FALSE(loadHexText(image, row.text.data(), row.text.size(), fault)) << row.text;
    EXPECT_EQ(fault.startsAsHex, row.startsAsHex) << row.text;
  }
}

}  // namespace
