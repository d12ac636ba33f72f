// CRC-32 as zlib's crc32() and the `crc32` command compute it (reflected
// polynomial 0xEDB88320, all bits set at the start and inverted at the end),
// so a figure printed by vorlane-send can be checked with common tools.
#ifndef VORLANE_IMAGE_CRC32_H_
#define VORLANE_IMAGE_CRC32_H_

#include <cstddef>
#include <cstdint>
#include <string>

/// CRC-32 of `size` bytes at `bytes`. Pass the CRC of the bytes before them as
/// `previous` to continue a computation; 0 starts a new one.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size, std::uint32_t previous = 0);

/// `crc` as 8 lower-case hex digits, as the `crc32` command prints it.
std::string formatCrc32(std::uint32_t crc);

#endif  // VORLANE_IMAGE_CRC32_H_
