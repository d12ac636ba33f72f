#include "image/hex_field.h"

#include <gtest/gtest.h>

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

}  // namespace
