#include "image/crc32.h"

#include <array>

#include "image/hex_field.h"

namespace {

/// The CRC-32 polynomial, bits reversed.
constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320;
constexpr std::uint32_t kAllBits = 0xFFFFFFFF;
constexpr unsigned kByteBits = 8;
constexpr std::uint32_t kByteMask = 0xFF;
/// Hex digits of a CRC-32.
constexpr std::size_t kHexDigits = 8;

constexpr std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t byte = 0; byte < table.size(); ++byte) {
    std::uint32_t remainder = byte;
    for (unsigned bit = 0; bit < kByteBits; ++bit) {
      remainder = (remainder & 1) ? (remainder >> 1) ^ kReflectedPolynomial : remainder >> 1;
    }
    table[byte] = remainder;
  }
  return table;
}

/// The remainder of each byte value, one byte of the message at a time.
constexpr std::array<std::uint32_t, 256> kTable = makeTable();

}  // namespace

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size, std::uint32_t previous) {
  std::uint32_t crc = previous ^ kAllBits;
  for (std::size_t i = 0; i < size; ++i) {
    crc = kTable[(crc ^ bytes[i]) & kByteMask] ^ (crc >> kByteBits);
  }
  return crc ^ kAllBits;
}

std::string formatCrc32(std::uint32_t crc) {
  return hexDigits(crc, kHexDigits, HexLetters::kLower);
}
