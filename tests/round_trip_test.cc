// Round trip of random firmware: random blocks at random addresses written
// as Intel HEX in every spelling the loader accepts (record sizes 1 to 255,
// linear and segment address records, LF and CR LF, upper and lower case),
// loaded back and compared byte for byte, and the SysEx stream of every
// loaded image decoded back to the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "image/firmware_image.h"
#include "image/hex_loader.h"
#include "sysex/sysex_stream.h"
#include "test_support.h"

namespace {

using namespace test_support;

struct Block {
  std::uint32_t address;
  Bytes bytes;
};

constexpr std::uint32_t kSegmentSize = 0x10000;
constexpr std::uint32_t kSegmentStep = 16;  // a segment base is a multiple of 16

/// A whole number from `low` to `high`.
std::uint32_t uniform(std::mt19937& random, std::uint32_t low, std::uint32_t high) {
  return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

/// One to eight blocks of 1 to 3000 random bytes at random addresses; later
/// blocks may overlap and overwrite earlier ones.
std::vector<Block> randomBlocks(std::mt19937& random) {
  std::vector<Block> blocks(uniform(random, 1, 8));
  for (Block& block : blocks) {
    block.bytes.resize(uniform(random, 1, 3000));
    for (auto& byte : block.bytes) byte = static_cast<std::uint8_t>(random());
    block.address =
        uniform(random, 0, kImageCapacity - static_cast<std::uint32_t>(block.bytes.size()));
  }
  return blocks;
}

/// Writes `blocks` in order as Intel HEX: records of random size that never
/// cross a 64 KiB boundary, each preceded where needed (and sometimes when
/// not) by a linear or a segment address record for a random fitting base;
/// random letter case and line end for every record.
std::string writeHex(const std::vector<Block>& blocks, std::mt19937& random) {
  std::string text;
  std::uint32_t base = 0;
  const auto put = [&](const std::string& record) {
    text += record + (random() % 2 ? "\r\n" : "\n");
  };
  const auto letters = [&] { return random() % 2 ? HexCase::kLower : HexCase::kUpper; };
  for (const Block& block : blocks) {
    for (std::uint32_t offset = 0; offset < block.bytes.size();) {
      const std::uint32_t address = block.address + offset;
      const std::uint32_t toBoundary = kSegmentSize - address % kSegmentSize;
      const std::uint32_t count =
          std::min({uniform(random, 1, 255), toBoundary,
                    static_cast<std::uint32_t>(block.bytes.size()) - offset});
      const bool reachable = base <= address && address + count - base <= kSegmentSize;
      if (!reachable || random() % 8 == 0) {
        if (random() % 2) {
          base = address / kSegmentSize * kSegmentSize;
          put(linearRecord(static_cast<std::uint16_t>(base / kSegmentSize), letters()));
        } else {
          // Any segment whose 64 KiB window holds the whole record.
          const std::uint32_t lowest =
              address + count > kSegmentSize
                  ? (address + count - kSegmentSize + kSegmentStep - 1) / kSegmentStep
                  : 0;
          const std::uint32_t segment = uniform(random, lowest, address / kSegmentStep);
          base = segment * kSegmentStep;
          put(segmentRecord(static_cast<std::uint16_t>(segment), letters()));
        }
      }
      put(dataRecord(static_cast<std::uint16_t>(address - base),
                     Bytes(block.bytes.begin() + offset, block.bytes.begin() + offset + count),
                     letters()));
      offset += count;
    }
  }
  put(endRecord());
  return text;
}

TEST(RoundTrip, RandomImagesSurviveHexAndSysex) {
  std::mt19937 random(20240607);
  for (int round = 0; round < 100; ++round) {
    const std::vector<Block> blocks = randomBlocks(random);
    FirmwareImage expected(kImageCapacity);
    expected.byteTotal = 0;
    for (const Block& block : blocks) {
      std::copy(block.bytes.begin(), block.bytes.end(), expected.data.begin() + block.address);
      expected.byteTotal = std::max(expected.byteTotal,
                                    block.address + static_cast<std::uint32_t>(block.bytes.size()));
      expected.lowestAddress = std::min(expected.lowestAddress, block.address);
    }
    const std::string hex = writeHex(blocks, random);

    FirmwareImage image(kImageCapacity);
    ASSERT_TRUE(loadHexText(image, hex.data(), hex.size())) << "round " << round;
    ASSERT_EQ(image.byteTotal, expected.byteTotal) << "round " << round;
    ASSERT_EQ(image.lowestAddress, expected.lowestAddress) << "round " << round;
    ASSERT_TRUE(image.data == expected.data) << "round " << round;

    std::ostringstream sysex;
    writeSysexStream(sysex, image);
    Bytes decoded;
    ASSERT_TRUE(decodeSysexStream(sysex.str(), decoded)) << "round " << round;
    ASSERT_EQ(decoded.size(), sysexBlockCount(image.byteTotal) * kBlockSize) << "round " << round;
    ASSERT_TRUE(std::equal(decoded.begin(), decoded.end(), expected.data.begin()))
        << "round " << round;
  }
}

}  // namespace
