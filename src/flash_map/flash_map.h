// The picture of the flash the page draws: what each 256-byte block of the
// 256 KiB flash holds after the image has been sent to the bootloader.
#ifndef VORLANE_FLASH_MAP_FLASH_MAP_H_
#define VORLANE_FLASH_MAP_FLASH_MAP_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/firmware_image.h"
#include "sysex/sysex_stream.h"

/// What one block of the flash holds.
enum class BlockKind : std::uint8_t {
  kData = 0,        ///< inside the image, at least one byte other than 0xFF
  kErased = 1,      ///< inside the image, every byte 0xFF
  kPastImage = 2,   ///< in the application area, past the image's last block
  kBootloader = 3,  ///< the bootloader's own area, from `kMaxDataSize` up
};

/// How many kinds there are: BlockKind's values are 0 to this, less one.
constexpr int kBlockKindCount = static_cast<int>(BlockKind::kBootloader) + 1;

/// The kind's short name, as the page knows it: "data", "erased", "past", "bootloader".
const char* blockKindName(BlockKind kind);

/// Number of 256-byte blocks in the flash.
constexpr std::size_t kFlashBlockCount = kImageCapacity / kBlockSize;
/// First block of the bootloader's own area.
constexpr std::size_t kBootloaderFirstBlock = kMaxDataSize / kBlockSize;

using FlashMap = std::array<BlockKind, kFlashBlockCount>;

/// The kind of every block for an image of `length` bytes from address 0
/// (`length` at most `kMaxDataSize`). Bytes of the last block past `length`
/// count as erased, as the bootloader receives them.
/// False, leaving `map` alone, when `length` reaches into the bootloader's area.
bool mapFlash(const std::uint8_t* image, std::size_t length, FlashMap& map);

#endif  // VORLANE_FLASH_MAP_FLASH_MAP_H_
