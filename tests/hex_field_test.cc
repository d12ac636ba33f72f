#include "image/hex_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FieldCase {
  const char* text;
  bool ok;
  std::uint32_t value;
};

TEST(ParseHexField, DecodesDigitsOfEitherCaseAndRefusesTheRest) {
  const FieldCase cases[] = {
      {"", true, 0},                 // empty text yields 0
      {"0", true, 0},                //
      {"09", true, 9},               //
      {"FF", true, 255},             // upper case
      {"ff", true, 255},             // lower case
      {"aB", true, 0xAB},            // mixed case
      {"1234", true, 0x1234},        // address width
      {"fFfFfFf", true, 0xFFFFFFF},  // seven digits, the most allowed
      {"00000000", false, 0},        // eight digits: too long
      {"G0", false, 0},              // letter past F
      {"0g", false, 0},              //
      {" 1", false, 0},              // whitespace is not a digit
      {"1:", false, 0},              // nor is the start mark
      {"\xD9\xA1", false, 0},        // nor a byte above 0x7F
  };
  for (const FieldCase& c : cases) {
    std::uint32_t value = 0;
    EXPECT_EQ(parseHexField(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ParseHexField, EveryByteOutsideTheDigitsFails) {
  for (int c = 0; c < 256; ++c) {
    const char text[1] = {static_cast<char>(c)};
    const bool isDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    std::uint32_t value = 0;
    EXPECT_EQ(parseHexField(std::string_view(text, 1), value), isDigit) << c;
  }
}

// The run decoder takes eight digits at a time and the leftovers one by one:
// each byte value, in each position of a run long enough for both paths, must
// be judged as parseHexField judges it and decode to the same bytes and sum.
TEST(DecodeHexBytes, AgreesWithParseHexFieldForEveryCharacterInEveryPosition) {
  const std::string digits = "0123456789abcdefABCDEF";  // two words, then three bytes
  const std::size_t count = digits.size() / 2;
  for (std::size_t position = 0; position < digits.size(); ++position) {
    for (int c = 0; c < 256; ++c) {
      std::string text = digits;
      text[position] = static_cast<char>(c);
      bool expectedOk = true;
      std::vector<std::uint8_t> expected;
      unsigned expectedSum = 0;
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        expectedOk = parseHexField(std::string_view(text).substr(2 * i, 2), value) && expectedOk;
        expected.push_back(static_cast<std::uint8_t>(value));
        expectedSum += value;
      }
      std::vector<std::uint8_t> bytes(count);
      std::uint8_t sum = 0;
      ASSERT_EQ(decodeHexBytes(text.data(), count, bytes.data(), sum), expectedOk)
          << "byte " << c << " at " << position;
      if (expectedOk) {
        EXPECT_EQ(bytes, expected) << "byte " << c << " at " << position;
        EXPECT_EQ(sum, expectedSum % 256) << "byte " << c << " at " << position;
      }
    }
  }
}

TEST(DecodeHexBytes, SumsTheLongestRecordModulo256) {
  const std::size_t count = 260;  // count, address, type, 255 data bytes, checksum
  const std::string text(2 * count, 'F');
  std::vector<std::uint8_t> bytes(count);
  std::uint8_t sum = 0;
  ASSERT_TRUE(decodeHexBytes(text.data(), count, bytes.data(), sum));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(count, 0xFF));
  EXPECT_EQ(sum, (count * 0xFF) % 256);
}

}  // namespace
