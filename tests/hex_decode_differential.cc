#include "hex_decode_differential.h"

#include <cstdint>
#include <vector>

#include "image/hex_field.h"

namespace {

/// What one decoder made of a text: its verdict, and the bytes and sum only
/// when it accepted the text (they mean nothing otherwise).
struct Decoded {
  bool ok = false;
  std::vector<std::uint8_t> bytes;
  unsigned sum = 0;

  bool operator==(const Decoded& other) const {
    return ok == other.ok && (!ok || (bytes == other.bytes && sum == other.sum));
  }
};

std::string describe(const Decoded& decoded) {
  if (!decoded.ok) return "refused";
  std::string text;
  for (std::uint8_t byte : decoded.bytes) text += hexDigits(byte, kDigitsPerByte, HexLetters::kUpper);
  return text + ", sum " + std::to_string(decoded.sum);
}

Decoded decodeWith(HexBytesDecoder decode, const std::string& text) {
  Decoded result;
  result.bytes.resize(text.size() / kDigitsPerByte);
  std::uint8_t sum = 0;
  result.ok = decode(text.data(), result.bytes.size(), result.bytes.data(), sum);
  result.sum = sum;
  if (!result.ok) result.bytes.clear();
  return result;
}

std::string digitsOfLength(std::size_t length) {
  const std::string digits = "0123456789abcdefABCDEF9876543210FEDCBAfedcba";
  std::string text;
  while (text.size() < length) text += digits;
  return text.substr(0, length);
}

/// Empty when `path` decodes `text` as the reference does; else what differs,
/// after `where`, which names the text.
std::string disagreementOn(HexDecodePath path, const std::string& text, const std::string& where) {
  const Decoded expected = decodeWith(hexBytesDecoder(HexDecodePath::kPortable), text);
  const Decoded actual = decodeWith(hexBytesDecoder(path), text);
  if (actual == expected) return "";
  return std::string(hexDecodePathName(path)) + ", " + where + ": " + describe(actual) +
         ", where the portable path gives " + describe(expected);
}

}  // namespace

std::vector<HexDecodePath> pathsBesideThePortable() {
  std::vector<HexDecodePath> paths = runnableHexDecodePaths();
  paths.erase(paths.begin());
  return paths;
}

std::string disagreementOnEveryCharacter(HexDecodePath path) {
  // Shorter than a vector of 16, one of 16, 16 and an overlapping rest, one of
  // 32 and a rest (a 16-byte data record), and longer runs.
  for (std::size_t length : {14, 16, 22, 32, 42, 64, 70}) {
    const std::string digits = digitsOfLength(length);
    for (std::size_t position = 0; position < length; ++position) {
      for (int c = 0; c < 256; ++c) {
        std::string text = digits;
        text[position] = static_cast<char>(c);
        const std::string where = "length " + std::to_string(length) + ", byte " +
                                  std::to_string(c) + " at " + std::to_string(position);
        std::string difference = disagreementOn(path, text, where);
        if (!difference.empty()) return difference;
      }
    }
  }
  return "";
}

std::string disagreementOnEveryRunLength(HexDecodePath path) {
  const std::size_t longestRecordBytes = 260;  // 255 data bytes and the record's five others
  const std::string longest = digitsOfLength(kDigitsPerByte * longestRecordBytes);
  for (std::size_t count = 0; count <= longestRecordBytes; ++count) {
    const std::string text = longest.substr(0, kDigitsPerByte * count);
    const std::string where = std::to_string(count) + " bytes";
    if (!decodeWith(hexBytesDecoder(HexDecodePath::kPortable), text).ok) {
      return "the portable path refuses a run of digits, " + where;
    }
    std::string difference = disagreementOn(path, text, where);
    if (!difference.empty()) return difference;
  }
  return "";
}
