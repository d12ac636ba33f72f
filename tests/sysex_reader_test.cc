#include "sysex/sysex_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "sysex/sysex_stream.h"
#include "test_support.h"
#include "transfer/refusal_text.h"

namespace {

using test_support::Bytes;
using test_support::imageWith;

/// The stream the writer makes for `firmware`.
Bytes streamFor(const Bytes& firmware) {
  const std::string text = test_support::sysexFileFor(firmware);
  return Bytes(text.begin(), text.end());
}

TEST(SysexReader, ReadsBackWhatTheWriterWrote) {
  std::mt19937 random(4711);
  for (std::uint32_t size : {1u, 256u, 257u, 5000u, kMaxDataSize}) {
    Bytes firmware(size);
    for (auto& byte : firmware) byte = static_cast<std::uint8_t>(random());
    const Bytes stream = streamFor(firmware);
    FirmwareImage image(kImageCapacity);
    SysexProblem problem;
    ASSERT_TRUE(readSysexStream(stream.data(), stream.size(), image, problem))
        << size << ": " << refusalText({PlanDefect::kSysexStream, problem, {}});
    const std::size_t blockBytes = sysexBlockCount(size) * kBlockSize;
    EXPECT_EQ(image.byteTotal, blockBytes) << size;
    EXPECT_EQ(image.lowestAddress, 0u) << size;
    const FirmwareImage written = imageWith(firmware);
    EXPECT_TRUE(
        std::equal(written.data.begin(), written.data.begin() + blockBytes, image.data.begin()))
        << size;
    EXPECT_EQ(problem.defect, SysexDefect::kNone);
  }
}

struct BadStream {
  const char* comment;
  Bytes stream;
  SysexDefect defect;
  std::size_t message;
  std::size_t offset;
  std::string text;  // what vorlane-send says about it
};

Bytes joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Bytes cut(const Bytes& stream, std::size_t size) {
  return Bytes(stream.begin(), stream.begin() + size);
}

Bytes changed(Bytes stream, std::size_t offset, std::uint8_t byte) {
  stream[offset] = byte;
  return stream;
}

Bytes inserted(Bytes stream, std::size_t offset, std::uint8_t byte) {
  stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(offset), byte);
  return stream;
}

std::vector<BadStream> badStreams() {
  // Two blocks: start message at 0, data messages at 8 and 528, end message at 1048.
  const Bytes good = streamFor(test_support::countingBytes(300));
  const Bytes frame(good.begin(), good.begin() + 8);
  const Bytes dataMessage(good.begin() + 8, good.begin() + 528);
  // A full-size stream with one data message more before its end message.
  const Bytes full = streamFor(Bytes(kMaxDataSize, 0x5A));
  const Bytes tooMany = joined(joined(cut(full, full.size() - 8), dataMessage), frame);
  const std::size_t fullEnd = 8 + 992 * 520;
  return {
      {"empty", {}, SysexDefect::kEmpty, 1, 0, "the file is empty"},
      {"only the start message", frame, SysexDefect::kMissingEndMessage, 2, 8,
       "the file ends at byte offset 8, where message 2 should begin: the end message is missing"},
      {"no end message", cut(good, 1048), SysexDefect::kMissingEndMessage, 4, 1048,
       "the file ends at byte offset 1048, where message 4 should begin: the end message is "
       "missing"},
      {"cut inside the start message's header", cut(good, 3), SysexDefect::kTruncatedMessage, 1, 3,
       "the file ends at byte offset 3, inside message 1"},
      {"cut after a header", cut(good, 15), SysexDefect::kTruncatedMessage, 2, 15,
       "the file ends at byte offset 15, inside message 2"},
      {"cut inside a payload", cut(good, 300), SysexDefect::kTruncatedMessage, 2, 300,
       "the file ends at byte offset 300, inside message 2"},
      {"cut before a data message's last byte", cut(good, 527), SysexDefect::kTruncatedMessage, 2,
       527, "the file ends at byte offset 527, inside message 2"},
      {"cut before the end message's last byte", cut(good, 1055), SysexDefect::kTruncatedMessage, 4,
       1055, "the file ends at byte offset 1055, inside message 4"},
      {"a byte before the start message", inserted(good, 0, 0x00), SysexDefect::kNotAMessageStart,
       1, 0, "byte offset 0 holds 0x00 where message 1 should begin with 0xF0"},
      {"a byte between two messages", inserted(good, 8, 0xF7), SysexDefect::kNotAMessageStart, 2, 8,
       "byte offset 8 holds 0xF7 where message 2 should begin with 0xF0"},
      {"another manufacturer", changed(good, 1, 0x7E), SysexDefect::kWrongHeader, 1, 1,
       "message 1, byte offset 1 holds 0x7E: the header must have 0x7D there"},
      {"a wrong header byte in a data message", changed(good, 531, 0x04), SysexDefect::kWrongHeader,
       3, 531, "message 3, byte offset 531 holds 0x04: the header must have 0x03 there"},
      {"the start message is missing", Bytes(good.begin() + 8, good.end()),
       SysexDefect::kNoStartMessage, 1, 7,
       "message 1 is not the start message: byte offset 7 holds 0x00, not 0xF7"},
      {"a payload byte with its top bit set", changed(good, 20, 0x8F), SysexDefect::kBadPayloadByte,
       2, 20, "message 2, byte offset 20: payload byte 0x8F is above 0x0F"},
      {"the smallest payload byte too big", changed(good, 527 + 512, 0x10),
       SysexDefect::kBadPayloadByte, 3, 1039,
       "message 3, byte offset 1039: payload byte 0x10 is above 0x0F"},
      {"a new message inside a payload", changed(good, 100, 0xF0), SysexDefect::kBadPayloadByte, 2,
       100, "message 2, byte offset 100: payload byte 0xF0 is above 0x0F"},
      {"a data message that ends too soon", changed(good, 115, 0xF7), SysexDefect::kShortMessage, 2,
       115, "message 2 ends at byte offset 115, shorter than the 520 bytes of a data message"},
      {"a data message one byte too long", inserted(good, 527, 0x0F), SysexDefect::kLongMessage, 2,
       527, "message 2 does not end after 520 bytes: byte offset 527 holds 0x0F, not 0xF7"},
      {"a data message whose last byte is lost", changed(good, 527, 0x0F),
       SysexDefect::kLongMessage, 2, 527,
       "message 2 does not end after 520 bytes: byte offset 527 holds 0x0F, not 0xF7"},
      {"no data message", joined(frame, frame), SysexDefect::kNoDataMessage, 2, 8,
       "message 2 at byte offset 8 is the end message, and no data message came before it"},
      {"a data message too many", tooMany, SysexDefect::kTooManyBlocks, 994, fullEnd,
       "message 994 at byte offset 515848 is one data message more than the 992 the bootloader "
       "takes"},
      {"an extra byte after the end message", joined(good, {0x00}), SysexDefect::kTrailingBytes, 5,
       1056, "byte offset 1056 holds 0x00 after the end message; nothing may follow it"},
      {"a line break after the end message", joined(good, {'\n'}), SysexDefect::kTrailingBytes, 5,
       1056, "byte offset 1056 holds 0x0A after the end message; nothing may follow it"},
      {"the stream twice", joined(good, good), SysexDefect::kTrailingBytes, 5, 1056,
       "byte offset 1056 holds 0xF0 after the end message; nothing may follow it"},
  };
}

TEST(SysexReader, RefusesAnythingButOneWholeStream) {
  for (const BadStream& c : badStreams()) {
    FirmwareImage image(kImageCapacity);
    SysexProblem problem;
    EXPECT_FALSE(readSysexStream(c.stream.data(), c.stream.size(), image, problem)) << c.comment;
    EXPECT_EQ(problem.defect, c.defect) << c.comment;
    EXPECT_EQ(problem.message, c.message) << c.comment;
    EXPECT_EQ(problem.offset, c.offset) << c.comment;
    EXPECT_EQ(refusalText({PlanDefect::kSysexStream, problem, {}}), c.text) << c.comment;
  }
}

}  // namespace
