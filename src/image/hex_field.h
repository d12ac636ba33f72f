// Decoding of the hexadecimal fields of an Intel HEX record: one helper that
// every field (count, address, type, data bytes, checksum) goes through.
#ifndef VORLANE_IMAGE_HEX_FIELD_H_
#define VORLANE_IMAGE_HEX_FIELD_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace hex_field_detail {

constexpr std::int8_t kNotADigit = -1;

constexpr std::array<std::int8_t, 256> makeDigitTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kNotADigit;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return table;
}

/// Value of each character as a hex digit, or kNotADigit.
inline constexpr std::array<std::int8_t, 256> kDigitValue = makeDigitTable();

}  // namespace hex_field_detail

/// Longest text `parseHexField` accepts.
constexpr std::size_t kMaxHexFieldLength = 7;

/// Turns `text` (hex digits, either case) into `value`; an empty text gives 0.
/// Fails on a text longer than kMaxHexFieldLength or any other character.
/// The caller narrows `value` to the width of its field.
inline bool parseHexField(std::string_view text, std::uint32_t& value) {
  if (text.size() > kMaxHexFieldLength) return false;
  std::uint32_t result = 0;
  for (char c : text) {
    const std::int8_t digit = hex_field_detail::kDigitValue[static_cast<unsigned char>(c)];
    if (digit == hex_field_detail::kNotADigit) return false;
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  value = result;
  return true;
}

#endif  // VORLANE_IMAGE_HEX_FIELD_H_
