#include "image/hex_vector_decode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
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

void PrintTo(const Decoded& decoded, std::ostream* out) {
  if (!decoded.ok) {
    *out << "refused";
    return;
  }
  for (std::uint8_t byte : decoded.bytes) *out << hexDigits(byte, kDigitsPerByte, HexLetters::kUpper);
  *out << ", sum " << decoded.sum;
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

/// The paths besides the portable one, which is the reference.
std::vector<HexDecodePath> fastPaths() {
  std::vector<HexDecodePath> paths = runnableHexDecodePaths();
  paths.erase(paths.begin());
  return paths;
}

std::string digitsOfLength(std::size_t length) {
  const std::string digits = "0123456789abcdefABCDEF9876543210FEDCBAfedcba";
  std::string text;
  while (text.size() < length) text += digits;
  return text.substr(0, length);
}

TEST(HexVectorDecode, ThePortablePathComesFirstAndTheFastestLast) {
  const std::vector<HexDecodePath> paths = runnableHexDecodePaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), HexDecodePath::kPortable);
  EXPECT_EQ(paths.back(), fastestHexDecodePath());
}

// Each fast path takes whole vectors, then a last vector that overlaps the one
// before it, and hands runs shorter than a vector to a narrower path: each
// byte value in each position of runs that take each of these ways must be
// judged and decoded as the reference does.
TEST(HexVectorDecode, EveryPathAgreesWithTheReferenceForEveryCharacterInEveryPosition) {
  const HexBytesDecoder reference = hexBytesDecoder(HexDecodePath::kPortable);
  // Shorter than a vector of 16, one of 16, 16 and an overlapping rest, one of
  // 32 and a rest (a 16-byte data record), and longer runs.
  for (std::size_t length : {14, 16, 22, 32, 42, 64, 70}) {
    const std::string digits = digitsOfLength(length);
    for (HexDecodePath path : fastPaths()) {
      const HexBytesDecoder fast = hexBytesDecoder(path);
      for (std::size_t position = 0; position < length; ++position) {
        for (int c = 0; c < 256; ++c) {
          std::string text = digits;
          text[position] = static_cast<char>(c);
          ASSERT_EQ(decodeWith(fast, text), decodeWith(reference, text))
              << hexDecodePathName(path) << ", length " << length << ", byte " << c << " at "
              << position;
        }
      }
    }
  }
}

TEST(HexVectorDecode, EveryPathDecodesEveryRunLengthOfTheLongestRecord) {
  const HexBytesDecoder reference = hexBytesDecoder(HexDecodePath::kPortable);
  const std::string longest = digitsOfLength(2 * 260);  // a record of 255 data bytes
  for (HexDecodePath path : fastPaths()) {
    for (std::size_t count = 0; count <= 260; ++count) {
      const std::string text = longest.substr(0, 2 * count);
      const Decoded expected = decodeWith(reference, text);
      ASSERT_TRUE(expected.ok);
      EXPECT_EQ(decodeWith(hexBytesDecoder(path), text), expected)
          << hexDecodePathName(path) << ", " << count << " bytes";
    }
  }
}

}  // namespace
