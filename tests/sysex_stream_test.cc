#include "sysex/sysex_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::imageWith;
using test_support::messagesOf;

const Bytes kFrameMessage = {0xF0, 0x7D, 0x03, 0x03, 0x7F, 0x7F, 0x7F, 0xF7};

Bytes streamFor(const FirmwareImage& image) {
  std::ostringstream out;
  writeSysexStream(out, image);
  EXPECT_TRUE(out.good());
  const std::string text = out.str();
  return Bytes(text.begin(), text.end());
}

TEST(SysexStream, StartAndEndMessagesFrameTheStream) {
  const Bytes stream = streamFor(imageWith({0x00}));
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 8), kFrameMessage);
  EXPECT_EQ(Bytes(stream.end() - 8, stream.end()), kFrameMessage);
}

TEST(SysexStream, OneDataMessagePerStartedBlock) {
  struct {
    std::uint32_t byteTotal;
    std::size_t messages;
  } const cases[] = {{0, 0}, {1, 1}, {255, 1}, {256, 1}, {257, 2}, {512, 2}, {253952, 992}};
  for (const auto& c : cases) {
    FirmwareImage image(kImageCapacity);
    image.byteTotal = c.byteTotal;
    const Bytes stream = streamFor(image);
    EXPECT_EQ(stream.size(), 16 + 520 * c.messages) << c.byteTotal;
    EXPECT_EQ(sysexStreamSize(c.byteTotal), stream.size()) << c.byteTotal;
    EXPECT_EQ(messagesOf(stream).size(), c.messages + 2) << c.byteTotal;
  }
}

TEST(SysexStream, PayloadIsLowNybbleFirstAndTheLastBlockIsFilledFromTheImage) {
  const Bytes stream = streamFor(imageWith({0x0C, 0x3C}));
  const Bytes expectedStart = {0xF0, 0x7D, 0x03, 0x03, 0x7F, 0x7F, 0x7F, 0x0C, 0x00, 0x0C, 0x03};
  ASSERT_EQ(stream.size(), 536u);
  EXPECT_EQ(Bytes(stream.begin() + 8, stream.begin() + 8 + expectedStart.size()), expectedStart);
  // The rest of the block is erased memory: 0x0F nybbles up to the 0xF7.
  for (std::size_t i = 8 + expectedStart.size(); i < 8 + 519; ++i) ASSERT_EQ(stream[i], 0x0F) << i;
  EXPECT_EQ(stream[8 + 519], kSysexEnd);
}

TEST(SysexStream, DecodesBackToTheImageAndStaysMidiClean) {
  std::mt19937 random(1234);
  for (std::uint32_t size : {1u, 300u, 4096u, 70000u, 253952u}) {
    Bytes firmware(size);
    for (auto& byte : firmware) byte = static_cast<std::uint8_t>(random());
    const FirmwareImage image = imageWith(firmware);
    const Bytes stream = streamFor(image);
    const std::vector<Bytes> messages = messagesOf(stream);
    ASSERT_EQ(messages.size(), sysexBlockCount(size) + 2);
    for (std::size_t m = 0; m < messages.size(); ++m) {
      const Bytes& message = messages[m];
      ASSERT_EQ(message.front(), kSysexStart);
      for (std::size_t i = 1; i + 1 < message.size(); ++i) ASSERT_LT(message[i], 0x80) << m;
      ASSERT_TRUE(std::equal(kSysexHeader.begin(), kSysexHeader.end(), message.begin() + 1));
      if (m != 0 && m + 1 != messages.size()) {
        ASSERT_EQ(message.size(), kDataMessageSize);
      }
    }
    Bytes decoded;
    ASSERT_TRUE(
        test_support::decodeSysexStream(std::string(stream.begin(), stream.end()), decoded));
    ASSERT_EQ(decoded.size(), sysexBlockCount(size) * kBlockSize);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), image.data.begin())) << size;
  }
}

TEST(SysexStream, RefusesABlockOutsideTheImage) {
  FirmwareImage image(300);
  image.byteTotal = 257;  // the second block would end at 512
  std::ostringstream out;
  writeSysexStream(out, image);
  EXPECT_TRUE(out.fail());
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
