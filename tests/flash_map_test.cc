#include "flash_map/flash_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Run = std::pair<std::size_t, BlockKind>;  // a number of blocks of one kind

/// A whole map written as runs of blocks, the bootloader's area added.
FlashMap mapOf(const std::vector<Run>& runs) {
  FlashMap map{};
  std::size_t block = 0;
  for (const auto& [count, kind] : runs) {
    for (std::size_t i = 0; i < count; ++i) map.at(block++) = kind;
  }
  EXPECT_EQ(block, kBootloaderFirstBlock) << "the runs must cover the application area";
  while (block < kFlashBlockCount) map.at(block++) = BlockKind::kBootloader;
  return map;
}

constexpr std::size_t kAppBlocks = kBootloaderFirstBlock;

struct MapCase {
  const char* what;
  std::uint32_t length;                                       // image length handed to mapFlash
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;  // non-erased bytes of the image
  std::vector<Run> expected;
};

TEST(FlashMap, KindOfEveryBlock) {
  const std::vector<MapCase> cases = {
      // Nothing loaded: the whole application area is past the image.
      {"empty image", 0, {}, {{kAppBlocks, BlockKind::kPastImage}}},
      // A single byte still makes a whole block of data.
      {"one byte",
       1,
       {{0, 0x00}},
       {{1, BlockKind::kData}, {kAppBlocks - 1, BlockKind::kPastImage}}},
      // A block inside the image that no byte other than 0xFF reached.
      {"gap between data",
       3 * kBlockSize,
       {{0, 0x12}, {2 * kBlockSize + 255, 0x34}},
       {{1, BlockKind::kData},
        {1, BlockKind::kErased},
        {1, BlockKind::kData},
        {kAppBlocks - 3, BlockKind::kPastImage}}},
      // The last byte of a block alone makes it a data block.
      {"data in a block's last byte",
       kBlockSize,
       {{kBlockSize - 1, 0x00}},
       {{1, BlockKind::kData}, {kAppBlocks - 1, BlockKind::kPastImage}}},
      // The bytes of the last block past the image's length go out erased.
      {"byte past the length",
       1,
       {{1, 0x00}},
       {{1, BlockKind::kErased}, {kAppBlocks - 1, BlockKind::kPastImage}}},
      // The largest image fills the application area up to the bootloader.
      {"full size",
       kMaxDataSize,
       {{kMaxDataSize - 1, 0x00}},
       {{kAppBlocks - 1, BlockKind::kErased}, {1, BlockKind::kData}}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> image(kImageCapacity, kErasedByte);
    for (const auto& [address, value] : c.bytes) image.at(address) = value;
    FlashMap map{};
    ASSERT_TRUE(mapFlash(image.data(), c.length, map));
    EXPECT_EQ(map, mapOf(c.expected));
  }
}

TEST(FlashMap, RefusesAnImageReachingIntoTheBootloader) {
  const std::vector<std::uint8_t> image(kImageCapacity, 0x00);
  FlashMap map{};
  map.fill(BlockKind::kErased);
  const FlashMap before = map;
  EXPECT_FALSE(mapFlash(image.data(), kMaxDataSize + 1, map));
  EXPECT_EQ(map, before);
}

}  // namespace

namespace {

/// The names after ".kind-" in the page's style sheet, each a kind's colour.
std::set<std::string> styledKinds() {
  std::ifstream sheet(VORLANE_STYLE_SHEET);
  const std::string text((std::istreambuf_iterator<char>(sheet)), std::istreambuf_iterator<char>());
  const std::regex rule(R"(\.kind-([a-z0-9-]+))");
  std::set<std::string> names;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), rule);
       match != std::sregex_iterator(); ++match) {
    names.insert((*match)[1]);
  }
  return names;
}

// The page colours a block by the class "kind-" and the core's name of its
// kind: the style sheet has a rule for each kind the core names, and none
// for a name the core does not give.
TEST(FlashMap, ThePagesStyleSheetColoursEachKindTheCoreNames) {
  std::set<std::string> named;
  for (int kind = 0; kind < kBlockKindCount; ++kind) {
    named.insert(blockKindName(static_cast<BlockKind>(kind)));
  }
  EXPECT_EQ(styledKinds(), named);
}

}  // namespace
