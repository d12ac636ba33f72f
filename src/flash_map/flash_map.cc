/*
 * Sorts the flash blocks into bootloader, past the image, erased and data; only blocks inside the
 * image have their bytes read.
 */
#include "flash_map/flash_map.h"

#include <algorithm>

bool mapFlash(const std::uint8_t* image, std::size_t length, FlashMap& map) {
  if (length > kMaxDataSize) return false;
  const std::size_t imageBlocks = sysexBlockCount(static_cast<std::uint32_t>(length));
  for (std::size_t block = 0; block < kFlashBlockCount; ++block) {
    // 0x3E000 / 256 makes block 992 the first of the bootloader's, whatever the image holds.
    if (block >= kBootloaderFirstBlock) {
      map[block] = BlockKind::kBootloader;
    } else if (block >= imageBlocks) {
      map[block] = BlockKind::kPastImage;
    } else {
      const std::uint8_t* first = image + block * kBlockSize;
      // The last block may be partial: with length 300, block 1 checks bytes 256 to 299 and reads
      // nothing beyond.
      const std::uint8_t* last = image + std::min(length, (block + 1) * kBlockSize);
      const bool erased =
          std::all_of(first, last, [](std::uint8_t byte) { return byte == kErasedByte; });
      map[block] = erased ? BlockKind::kErased : BlockKind::kData;
    }
  }
  return true;
}

const char* blockKindName(BlockKind kind) {
  switch (kind) {
    case BlockKind::kData:
      return "data";
    case BlockKind::kErased:
      return "erased";
    case BlockKind::kPastImage:
      return "past";
    case BlockKind::kBootloader:
      return "bootloader";
  }
  return "";
}
