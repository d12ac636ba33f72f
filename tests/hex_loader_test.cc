/*
 * These tests run the HEX loader on texts built in memory and on files, and check its verdict, the
 * two figures it leaves in the image and the bytes it stores. One table of cases serves two tests:
 * the first holds each case to its expected outcome, the second replays it in small pieces over
 * the available decode paths and holds it to the one-piece load. The later tests look at what the
 * table cannot show: where single bytes land, what a refusal leaves behind, how early a verdict
 * comes, and reading from disk.
 */
#include "image/hex_loader.h"

#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "test_support.h"

namespace {

using namespace test_support;

// Ends with a line break; cases whose text must stop right at the checksum call endRecord()
// themselves.
const std::string kEnd = endRecord() + "\n";

// One row of the table. The text is a std::string because one case begins with a NUL, which would
// end a C string at once.
struct LoadCase {
  const char* comment;
  std::string text;
  bool ok;
  // One past the highest stored address, not a count of bytes: a single byte at 0x100 gives 0x101.
  // Refused rows hold 0 here and below, which is not compared.
  std::uint32_t byteTotal;
  // Stays at kImageCapacity when no data record was accepted; an empty data record at 0 is enough
  // to bring it to 0.
  std::uint32_t lowestAddress;
};

std::vector<LoadCase> loadCases() {
  const std::string data3 = dataRecord(0, {1, 2, 3}) + "\n";
  // Hand-written records need bytes that sum to 0 modulo 256, or they would be refused for the
  // checksum instead of what the row is about: in :01000001AA54, 01 + 01 + AA + 54 = 0x100. A
  // segment base counts in units of 16, so 0x1000 gives 65536; a linear base counts in units of
  // 65536. The highest linear base puts its byte at 0xFFFFFFFF, where adding the length in 32 bits
  // would wrap to 0 and pass a careless capacity check.
  return {
      // What is accepted, and the figures it leaves.
      {"only an end record", endRecord(), true, 0, kImageCapacity},
      {"end record with text glued after its checksum", ":00000001FFxyz", true, 0, kImageCapacity},
      {"the end record's token is not looked at past its checksum", ":00000001FF:zz", true, 0,
       kImageCapacity},
      {"end record with a nonzero count", ":01000001AA54\n", true, 0, kImageCapacity},
      {"end record address is not checked", ":00FFFF0101\n", true, 0, kImageCapacity},
      {"three data bytes", data3 + kEnd, true, 3, 0},
      {"lower-case digits", ":03000000010203f7\n:00000001ff\n", true, 3, 0},
      {"CR LF line ends and indentation",
       "  " + dataRecord(0, {1}) + "\r\n\t" + endRecord() + "\r\n", true, 1, 0},
      {"two records on one line", dataRecord(0, {1}) + " " + endRecord(), true, 1, 0},
      {"vertical tab and form feed separate tokens", dataRecord(0, {1}) + "\v\f" + endRecord(),
       true, 1, 0},
      {"text after a data record's checksum is ignored", dataRecord(0, {1}) + "junk\n" + kEnd, true,
       1, 0},
      {"anything after the end record is never read", kEnd + ":zz\x01 garbage", true, 0,
       kImageCapacity},
      {"address records alone store nothing",
       linearRecord(1) + "\n" + segmentRecord(2) + "\n" + kEnd, true, 0, kImageCapacity},
      {"an address record adds nothing to the total",
       linearRecord(0) + "\n" + dataRecord(0, countingBytes(100)) + "\n" + kEnd, true, 100, 0},
      {"a gap: total reaches the highest data",
       dataRecord(0, {1}) + "\n" + dataRecord(0x1000, {2, 3}) + "\n" + kEnd, true, 0x1002, 0},
      {"records in falling address order", dataRecord(0x100, {1}) + "\n" + data3 + kEnd, true,
       0x101, 0},
      {"empty data record moves the start only",
       dataRecord(0, {}) + "\n" + dataRecord(0x100, {1}) + "\n" + kEnd, true, 0x101, 0},
      {"an empty data record above the data does not raise the total",
       dataRecord(0, {1}) + "\n" + dataRecord(0x200, {}) + "\n" + kEnd, true, 1, 0},
      {"data only from 0x100", dataRecord(0x100, {1}) + "\n" + kEnd, true, 0x101, 0x100},
      {"segment base 0x1000 puts address 0 at 65536", segmentRecord(0x1000) + "\n" + data3 + kEnd,
       true, 65539, 65536},
      {"linear base 3 puts address 0 at 3 x 65536", linearRecord(3) + "\n" + data3 + kEnd, true,
       3 * 65536 + 3, 3 * 65536},
      {"an address record's bytes past two are ignored",
       hexRecord(0x04, 0, {0, 1, 9}) + "\n" + data3 + kEnd, true, 65539, 65536},
      {"data ending exactly at capacity",
       linearRecord(3) + "\n" + dataRecord(0xFFFF, {7}) + "\n" + kEnd, true, kImageCapacity,
       kImageCapacity - 1},
      {"255 data bytes in one record", dataRecord(0, countingBytes(255)) + "\n" + kEnd, true, 255,
       0},
      // What is refused.
      {"empty file", "", false, 0, 0},
      {"whitespace only", " \t\r\n\v\f ", false, 0, 0},
      {"10 characters are too short", ":00000001F\n", false, 0, 0},
      {"no start mark", "x00000001FF\n", false, 0, 0},
      {"byte-order mark before the first record", "\xEF\xBB\xBF" + kEnd, false, 0, 0},
      {"NUL before the first record", std::string(1, '\0') + kEnd, false, 0, 0},
      {"0x1A is part of a token, not a separator", "\x1A\n" + kEnd, false, 0, 0},
      {"bad digit in the count", ":0G000001FF\n", false, 0, 0},
      {"bad digit in the address", ":0000x001FF\n", false, 0, 0},
      {"bad digit in the type", ":0000000zFF\n", false, 0, 0},
      {"bad digit in a data byte", ":01000000zzFF\n" + kEnd, false, 0, 0},
      {"bad digit in the checksum", ":00000001FG\n", false, 0, 0},
      {"end record with a wrong checksum", ":00000001FE\n", false, 0, 0},
      {"data record with a wrong checksum", ":0100000001FF\n" + kEnd, false, 0, 0},
      {"address record with a wrong checksum", ":020000040000FB\n" + kEnd, false, 0, 0},
      {"token shorter than its count asks", ":0200000001FC\n" + kEnd, false, 0, 0},
      {"a record split by a blank", ":0100 000001FE\n" + kEnd, false, 0, 0},
      {"no end record", data3, false, 0, 0},
      {"no end record and no final line break", dataRecord(0, {1}), false, 0, 0},
      {"end record glued to a data record is never seen", dataRecord(0, {1}) + endRecord(), false,
       0, 0},
      // A record glued on after a checksum would otherwise be lost without a word.
      {"a data record glued to a data record",
       dataRecord(0, {1}) + dataRecord(1, {2}) + "\n" + kEnd, false, 0, 0},
      {"a data record glued to an address record",
       linearRecord(0) + dataRecord(0, {1}) + "\n" + kEnd, false, 0, 0},
      {"a start mark deep in the text after a checksum",
       dataRecord(0, {1}) + "junk-junk-junk:" + "\n" + kEnd, false, 0, 0},
      {"records separated by a no-break space (C2 A0)",
       dataRecord(0, {1}) + "\xC2\xA0" + dataRecord(1, {2}) + "\n" + kEnd, false, 0, 0},
      {"start segment address record", hexRecord(0x03, 0, {0, 0, 0, 0}) + "\n" + kEnd, false, 0, 0},
      {"start linear address record", hexRecord(0x05, 0, {0, 0, 0, 0}) + "\n" + kEnd, false, 0, 0},
      {"unknown record type", hexRecord(0x06, 0, {}) + "\n" + kEnd, false, 0, 0},
      {"linear address record with one byte", hexRecord(0x04, 0, {1}) + "\n" + kEnd, false, 0, 0},
      {"segment address record with no byte", hexRecord(0x02, 0, {}) + "\n" + kEnd, false, 0, 0},
      {"data one byte past capacity",
       linearRecord(3) + "\n" + dataRecord(0xFFFF, {7, 8}) + "\n" + kEnd, false, 0, 0},
      {"highest linear base never wraps to a low address",
       linearRecord(0xFFFF) + "\n" + dataRecord(0xFFFF, {1}) + "\n" + kEnd, false, 0, 0},
      {"highest segment base is past capacity", segmentRecord(0xFFFF) + "\n" + data3 + kEnd, false,
       0, 0},
  };
}

TEST(HexLoader, AcceptsAndRefusesRecordsAndFiles) {
  for (const LoadCase& c : loadCases()) {
    // A new image for each case, so that no byte or figure carries over from the one before.
    FirmwareImage image(kImageCapacity);
    const bool ok = loadHexText(image, c.text.data(), c.text.size());
    EXPECT_EQ(ok, c.ok) << c.comment;
    // A wrongly accepted text has already failed above; its figures would only be held against
    // placeholder zeros.
    if (ok && c.ok) {
      EXPECT_EQ(image.byteTotal, c.byteTotal) << c.comment;
      EXPECT_EQ(image.lowestAddress, c.lowestAddress) << c.comment;
    }
  }
}

// The file arrives in pieces of any size, and runs of digits are decoded on
// whichever path the CPU runs; the outcome and the image must depend on
// neither.
TEST(HexLoader, OutcomeDoesNotDependOnHowTheTextIsCutNorOnTheDecodePath) {
  for (const LoadCase& c : loadCases()) {
    FirmwareImage whole(kImageCapacity);
    // The reference is the one-piece load, not the table's verdict, so this test judges agreement
    // alone.
    const bool wholeOk = loadHexText(whole, c.text.data(), c.text.size());
    for (std::size_t piece = 1; piece <= 24; ++piece) {
      const std::vector<HexDecodePath> paths = runnableHexDecodePaths();
      // The sizes take turns over the paths: with two paths, odd sizes use the second and even
      // ones the first. The list must not be empty, or the remainder divides by zero.
      const HexDecodePath path = paths[piece % paths.size()];
      FirmwareImage image(kImageCapacity);
      HexLoader loader(image, path);
      // An empty text feeds nothing at all, and the loader must then still count as unfinished.
      for (std::size_t offset = 0; offset < c.text.size(); offset += piece) {
        // The result is ignored on purpose: pieces keep coming after a refusal or the end record,
        // and must not change the outcome. The last piece is cut to what is left, so 25 characters
        // in tens go as 10, 10 and 5.
        loader.feed(c.text.data() + offset, std::min(piece, c.text.size() - offset));
      }
      ASSERT_EQ(loader.finished(), wholeOk)
          << c.comment << ", pieces of " << piece << ", " << hexDecodePathName(path);
      // After a refusal the images are not compared, only the verdict.
      if (wholeOk) {
        EXPECT_EQ(image.byteTotal, whole.byteTotal) << c.comment << ", pieces of " << piece;
        EXPECT_EQ(image.lowestAddress, whole.lowestAddress) << c.comment;
        EXPECT_TRUE(image.data == whole.data) << c.comment << ", pieces of " << piece;
      }
    }
  }
}

TEST(HexLoader, StoresBytesAtTheirAbsoluteAddresses) {
  // The linear base must replace the segment base, not add to it: 0x20000 + 0xFFFE is 0x2FFFE,
  // while a sum of both bases would put the last two bytes at 0x3FFFE.
  const std::string text = dataRecord(0x0000, {0x11, 0x22, 0x33}) + "\n" +
                           dataRecord(0x0001, {0xAA}) + "\n" +  // overwrites 0x22
                           segmentRecord(0x1000) + "\n" +       // base 0x10000
                           dataRecord(0x0010, {0x44}) + "\n" +  // lands at 0x10010
                           linearRecord(0x0002) + "\n" +        // base 0x20000
                           dataRecord(0xFFFE, {0x55, 0x66}) + "\n" + kEnd;
  FirmwareImage image(kImageCapacity);
  ASSERT_TRUE(loadHexText(image, text.data(), text.size()));
  EXPECT_EQ(image.data[0x0000], 0x11);
  EXPECT_EQ(image.data[0x0001], 0xAA);
  EXPECT_EQ(image.data[0x0002], 0x33);
  EXPECT_EQ(image.data[0x0003], kErasedByte);
  EXPECT_EQ(image.data[0x10010], 0x44);
  EXPECT_EQ(image.data[0x2FFFE], 0x55);
  EXPECT_EQ(image.data[0x2FFFF], 0x66);
  EXPECT_EQ(image.byteTotal, 0x30000u);
  std::size_t written = 0;
  // Counts the cells that changed, to catch stray stores. Seven bytes are sent and one is
  // overwritten, which leaves six; this works only while no test byte equals kErasedByte.
  for (std::uint8_t byte : image.data) written += byte != kErasedByte;
  EXPECT_EQ(written, 6u);
}

TEST(HexLoader, ARefusedRecordStoresNothing) {
  // The record starts at 0x3FFFE, so its first two bytes would fit and only the third falls past
  // capacity. Storing before checking the whole range would leave 1 and 2 in the last two cells.
  const std::string text = linearRecord(3) + "\n" + dataRecord(0xFFFE, {1, 2, 3}) + "\n" + kEnd;
  FirmwareImage image(kImageCapacity);
  EXPECT_FALSE(loadHexText(image, text.data(), text.size()));
  EXPECT_EQ(image.data[kImageCapacity - 2], kErasedByte);
  EXPECT_EQ(image.data[kImageCapacity - 1], kErasedByte);
}

// A huge token must not be held in memory: the loader decides as soon as
// the first characters allow.
TEST(HexLoader, DecidesWithoutWaitingForTheEndOfAToken) {
  FirmwareImage image(kImageCapacity);
  HexLoader refused(image);
  // No separator follows, so the refusal has to come from the characters alone.
  EXPECT_FALSE(refused.feed("xyz", 3)) << "no start mark";
  // Sharing the image is harmless here, as neither text holds a data record.
  HexLoader accepted(image);
  EXPECT_TRUE(accepted.feed(":00000001FF", 11));
  EXPECT_TRUE(accepted.finished()) << "the end record is complete";
}

TEST(FirmwareImage, NewImageIsErasedEverywhere) {
  const FirmwareImage image(kImageCapacity);
  ASSERT_EQ(image.data.size(), kImageCapacity);
  EXPECT_EQ(image.capacity(), kImageCapacity);
  // ASSERT stops at the first bad cell instead of reporting up to 262144 of them.
  for (std::uint8_t byte : image.data) ASSERT_EQ(byte, kErasedByte);
}

TEST(LoadHexFile, ReadsFilesLargerThanOneReadChunk) {
  // A full-size image in 16-byte records is several read chunks long, so
  // records straddle the chunk boundaries.
  const Bytes firmware = countingBytes(0x3E000, 7);
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor(firmware));
  FirmwareImage image(kImageCapacity);
  ASSERT_TRUE(loadHexFile(image, dir.file("fw.hex")));
  EXPECT_EQ(image.byteTotal, firmware.size());
  // Compares only the firmware's length, since the image is longer.
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), image.data.begin()));
  // The firmware ends at 0x3E000, below the capacity of 0x40000, so the cell just past it exists
  // and must be untouched.
  EXPECT_EQ(image.data[firmware.size()], kErasedByte);
}

TEST(LoadHexFile, FailsOnWhatCannotBeRead) {
  TempDir dir;
  FirmwareImage image(kImageCapacity);
  EXPECT_FALSE(loadHexFile(image, dir.file("missing.hex"))) << "missing file";
  // On Linux a folder can be opened for reading and fails only at the read, so checking the open
  // is not enough.
  EXPECT_FALSE(loadHexFile(image, dir.path())) << "a folder";
  // Opens and reads without error but yields no characters, so it must be refused as the empty
  // text is.
  EXPECT_FALSE(loadHexFile(image, "/dev/null")) << "no text at all";
}

}  // namespace
