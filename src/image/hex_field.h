// Decoding of the hexadecimal fields of an Intel HEX record: one digit table
// that every field (count, address, type, data bytes, checksum) goes through,
// read by a general field parser and by a fast decoder for runs of bytes; and
// the writing of hex digits, for the figures and bytes the tools print.
#ifndef VORLANE_IMAGE_HEX_FIELD_H_
#define VORLANE_IMAGE_HEX_FIELD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

/// Hex digits that write one byte.
constexpr std::size_t kDigitsPerByte = 2;

namespace hex_field_detail {

/// Table entry of a character that is not a hex digit; its high nybble is set.
constexpr std::uint8_t kNotADigit = 0xFF;
/// Bits no digit value has: set in an entry only for a non-digit.
constexpr std::uint8_t kNotADigitBits = 0xF0;
constexpr unsigned kDigitBits = 4;

constexpr std::array<std::uint8_t, 256> makeDigitTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotADigit;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return table;
}

/// Value of each character as a hex digit, or kNotADigit.
inline constexpr std::array<std::uint8_t, 256> kDigitValue = makeDigitTable();

inline std::uint8_t digitValue(char c) { return kDigitValue[static_cast<unsigned char>(c)]; }

}  // namespace hex_field_detail

/// Letter case of the digits A-F in written hex.
enum class HexLetters { kUpper, kLower };

/// The `digits` lowest hex digits of `value`, most significant first, in
/// `letters` case: hexDigits(0x8F, 2, HexLetters::kUpper) is "8F".
inline std::string hexDigits(std::uint32_t value, std::size_t digits, HexLetters letters) {
  constexpr std::uint32_t kDigitMask = 0x0F;
  const char* alphabet = letters == HexLetters::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text(digits, '0');
  for (std::size_t i = digits; i-- > 0; value >>= hex_field_detail::kDigitBits) {
    text[i] = alphabet[value & kDigitMask];
  }
  return text;
}

/// Longest text `parseHexField` accepts.
constexpr std::size_t kMaxHexFieldLength = 7;

/// Turns `text` (hex digits, either case) into `value`; an empty text gives 0.
/// Fails on a text longer than kMaxHexFieldLength or any other character.
/// The caller narrows `value` to the width of its field.
inline bool parseHexField(std::string_view text, std::uint32_t& value) {
  if (text.size() > kMaxHexFieldLength) return false;
  std::uint32_t result = 0;
  for (char c : text) {
    const std::uint8_t digit = hex_field_detail::digitValue(c);
    if (digit == hex_field_detail::kNotADigit) return false;
    result = (result << hex_field_detail::kDigitBits) | digit;
  }
  value = result;
  return true;
}

namespace hex_field_detail {

// Runs of digits are decoded eight characters at a time in a machine word,
// the first character in the lowest byte, by arithmetic that gives each byte
// the value kDigitValue holds for it; the leftovers go through the table. A
// test checks that both ways judge every byte in every position alike.
using Word = std::uint64_t;
constexpr std::size_t kWordChars = sizeof(Word);
constexpr std::size_t kWordBytes = kWordChars / 2;
constexpr Word kEachByte = 0x0101010101010101;
constexpr unsigned kHighBit = 0x80;
constexpr unsigned kHighBitShift = 7;
constexpr Word kEachHighBit = kEachByte * kHighBit;
constexpr Word kEachLowNybble = kEachByte * 0x0F;
constexpr Word kLowerCaseBit = kEachByte * 0x20;
constexpr Word kEvenBytes = 0x00FF00FF00FF00FF;
constexpr Word kEvenByteShorts = 0x0000FFFF0000FFFF;
constexpr Word kEachShort = 0x0001000100010001;
constexpr unsigned kByteBits = 8;
constexpr unsigned kByteMask = 0xFF;
constexpr unsigned kShortBits = 16;
constexpr unsigned kLanes = sizeof(Word) / sizeof(std::uint16_t);
/// A letter's value is its low nybble plus this ('a' and 'A' end in 1, mean 10).
constexpr Word kLetterOffset = 9;

inline bool littleEndian() {
  const std::uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

template <typename Unsigned>
Unsigned reverseBytes(Unsigned value) {
  Unsigned reversed = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    reversed = static_cast<Unsigned>((reversed << kByteBits) | (value & kByteMask));
    value = static_cast<Unsigned>(value >> kByteBits);
  }
  return reversed;
}

/// The first eight characters at `text`, the first in the lowest byte.
inline Word loadWord(const char* text) {
  Word word = 0;
  std::memcpy(&word, text, sizeof(word));
  return littleEndian() ? word : reverseBytes(word);
}

/// Stores the bytes of `value` at `out`, the lowest first.
inline void storeBytes(std::uint32_t value, std::uint8_t* out) {
  if (!littleEndian()) value = reverseBytes(value);
  std::memcpy(out, &value, sizeof(value));
}

/// The high bit of each byte of `word` that lies in [low, high]. Every byte
/// of `word` must be below kHighBit, so that no sum carries into the next.
constexpr Word bytesInRange(Word word, unsigned char low, unsigned char high) {
  const Word atLeastLow = word + kEachByte * (kHighBit - low);
  const Word aboveHigh = word + kEachByte * (kHighBit - 1 - high);
  return atLeastLow & ~aboveHigh & kEachHighBit;
}

/// Sum of the four 16-bit lanes of `lanes`; it must fit in one lane.
inline std::uint32_t sumOfLanes(Word lanes) {
  return static_cast<std::uint32_t>((lanes * kEachShort) >> ((kLanes - 1) * kShortBits));
}

/// Decodes the eight digits in `chars` into four bytes, the first in the
/// lowest byte of `bytes`, and adds them to `sum`. Returns the high bit of
/// each byte of `chars` that is not a hex digit (0 when all are).
inline Word decodeWord(Word chars, std::uint32_t& bytes, std::uint32_t& sum) {
  const Word isDigit = bytesInRange(chars, '0', '9');
  const Word isLetter = bytesInRange(chars | kLowerCaseBit, 'a', 'f');
  const Word nybbles = (chars & kEachLowNybble) + (isLetter >> kHighBitShift) * kLetterOffset;
  // Each decoded byte in the low half of its own 16-bit lane.
  Word pairs = ((nybbles << kDigitBits) | (nybbles >> kByteBits)) & kEvenBytes;
  sum += sumOfLanes(pairs);
  pairs = (pairs | (pairs >> kByteBits)) & kEvenByteShorts;
  bytes = static_cast<std::uint32_t>(pairs | (pairs >> kShortBits));
  // A byte at or above 0x80 can upset the range tests: it is refused itself.
  return (chars & kEachHighBit) | ((isDigit | isLetter) ^ kEachHighBit);
}

}  // namespace hex_field_detail

/// Decodes the `count` bytes written as 2 * `count` hex digits (either case)
/// at `text` into `bytes`, and sets `sum` to their sum modulo 256 (what a
/// record's checksum tests). Accepts exactly the digits parseHexField does.
inline bool decodeHexBytes(const char* text, std::size_t count, std::uint8_t* bytes,
                           std::uint8_t& sum) {
  using namespace hex_field_detail;
  // No branch per byte: a non-digit leaves bits in `refused`.
  Word refused = 0;
  std::uint32_t total = 0;
  const std::size_t wordBytes = count - count % kWordBytes;
  for (std::size_t i = 0; i < wordBytes; i += kWordBytes) {
    std::uint32_t decoded = 0;
    refused |= decodeWord(loadWord(text + 2 * i), decoded, total);
    storeBytes(decoded, bytes + i);
  }
  for (std::size_t i = wordBytes; i < count; ++i) {
    const unsigned high = digitValue(text[2 * i]);
    const unsigned low = digitValue(text[2 * i + 1]);
    refused |= (high | low) & kNotADigitBits;
    bytes[i] = static_cast<std::uint8_t>((high << kDigitBits) | low);
    total += bytes[i];
  }
  sum = static_cast<std::uint8_t>(total);
  return refused == 0;
}

#endif  // VORLANE_IMAGE_HEX_FIELD_H_
