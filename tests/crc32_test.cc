/*
 * Checks the CRC-32 over whole buffers, over a buffer taken in two parts, and its fixed-width
 * hexadecimal text form.
 */
#include "image/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using test_support::Bytes;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Expected figures from zlib's crc32 (Python's zlib.crc32).
TEST(Crc32, MatchesZlib) {
  const struct {
    const char* comment;
    Bytes bytes;
    const char* crc;
  } cases[] = {
      {"nothing", {}, "00000000"},
      {"one letter", bytesOf("a"), "e8b7be43"},
      {"the usual check string", bytesOf("123456789"), "cbf43926"},
      {"every byte value", test_support::countingBytes(256), "29058c73"},
      {"a block of erased flash", Bytes(256, 0xFF), "fea8a821"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatCrc32(crc32(c.bytes.data(), c.bytes.size())), c.crc) << c.comment;
  }
}

TEST(Crc32, ContinuesFromAPreviousFigure) {
  const Bytes text = bytesOf("123456789");
  // The figure for "1234" is passed as the starting value for "56789", and the result must equal
  // the one for "123456789" in one go, so a caller may feed data piecewise, in order.
  const std::uint32_t head = crc32(text.data(), 4);
  EXPECT_EQ(crc32(text.data() + 4, text.size() - 4, head), 0xCBF43926u);
}

TEST(Crc32, PrintsEightLowerCaseDigits) {
  // Small figures keep their leading zeros, so the text has the same width for each value.
  EXPECT_EQ(formatCrc32(0x0000ABCD), "0000abcd");
  EXPECT_EQ(formatCrc32(0xFFFFFFFF), "ffffffff");
}

}  // namespace
