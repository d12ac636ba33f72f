/*
 * Parses a byte buffer in one forward pass and decodes its data messages into the image. Start and
 * end messages look alike, so read() tells them apart by position, and tells both from data by the
 * byte after the header. Each check works from messageStart_, which moves on only once a whole
 * message has been verified and therefore never passes the buffer's end. The first fault fills the
 * problem and stops the pass.
 */
#include "sysex/sysex_reader.h"

#include <algorithm>

namespace {

/// Offset of the first payload byte in a data message, and of the start
/// and end messages' closing byte.
constexpr std::size_t kPayloadOffset = 1 + kSysexHeader.size();
/// Offset of a data message's closing byte.
constexpr std::size_t kDataEndOffset = kDataMessageSize - 1;

/// Reads one stream; each step either moves on or records the fault.
class StreamReader {
 public:
  // The block limit is the smaller of the format's maximum and the whole blocks the image can
  // hold; the division drops a partial block.
  StreamReader(const std::uint8_t* bytes, std::size_t size, FirmwareImage& image,
               SysexProblem& problem)
      : bytes_(bytes),
        size_(size),
        image_(image),
        problem_(problem),
        blockLimit_(std::min(kMaxSysexBlocks, image.data.size() / kBlockSize)) {}

  bool read() {
    if (size_ == 0) return fail(SysexDefect::kEmpty, 0);
    if (!readFrameStart()) return false;
    // This byte may be read only because readFrameStart has confirmed it exists.
    if (bytes_[messageStart_ + kPayloadOffset] != kSysexEnd) {
      return fail(SysexDefect::kNoStartMessage, messageStart_ + kPayloadOffset, kSysexEnd);
    }
    nextMessage(kFrameMessageSize);
    while (true) {
      if (!readFrameStart()) return false;
      if (bytes_[messageStart_ + kPayloadOffset] == kSysexEnd) break;
      // Tested before the block is written, which keeps the write inside the image. A stream with
      // exactly the limit passes, since its end message leaves the loop first.
      if (blocks_ == blockLimit_) return fail(SysexDefect::kTooManyBlocks, messageStart_);
      if (!readDataMessage()) return false;
    }
    if (blocks_ == 0) return fail(SysexDefect::kNoDataMessage, messageStart_);
    nextMessage(kFrameMessageSize);
    if (messageStart_ != size_) return fail(SysexDefect::kTrailingBytes, messageStart_);
    // The image's figures are set only here, after every check has passed.
    image_.byteTotal = static_cast<std::uint32_t>(blocks_ * kBlockSize);
    image_.lowestAddress = 0;
    return true;
  }

 private:
  /// Checks the opening byte and the header of the message at messageStart_
  /// and that the byte after them is there.
  bool readFrameStart() {
    if (messageStart_ == size_) return fail(SysexDefect::kMissingEndMessage, size_);
    if (bytes_[messageStart_] != kSysexStart) {
      return fail(SysexDefect::kNotAMessageStart, messageStart_, kSysexStart);
    }
    for (std::size_t i = 0; i < kSysexHeader.size(); ++i) {
      const std::size_t at = messageStart_ + 1 + i;
      // Bounds come before the read at each step, so a cut message is reported at the buffer's
      // length.
      if (at == size_) return fail(SysexDefect::kTruncatedMessage, size_);
      if (bytes_[at] != kSysexHeader[i])
        return fail(SysexDefect::kWrongHeader, at, kSysexHeader[i]);
    }
    if (messageStart_ + kPayloadOffset == size_) return fail(SysexDefect::kTruncatedMessage, size_);
    return true;
  }

  /// Checks the payload and the closing byte of a data message and stores
  /// its block.
  bool readDataMessage() {
    std::uint8_t* const block = image_.data.data() + blocks_ * kBlockSize;
    const std::uint8_t* const payload = bytes_ + messageStart_ + kPayloadOffset;
    for (std::size_t i = 0; i < kPayloadSize; ++i) {
      const std::size_t at = messageStart_ + kPayloadOffset + i;
      if (at == size_) return fail(SysexDefect::kTruncatedMessage, size_);
      // Tested before the range check so that a message closing early is told as short, not as
      // having a bad payload byte.
      if (payload[i] == kSysexEnd) return fail(SysexDefect::kShortMessage, at);
      if (payload[i] > kLowNybble) return fail(SysexDefect::kBadPayloadByte, at);
    }
    const std::size_t end = messageStart_ + kDataEndOffset;
    if (end == size_) return fail(SysexDefect::kTruncatedMessage, size_);
    if (bytes_[end] != kSysexEnd) return fail(SysexDefect::kLongMessage, end, kSysexEnd);
    // Each byte comes as two nybbles, low one first: 0x05 then 0x0A gives 0xA5. Decoding waits
    // until the whole message is verified, so a faulty message stores nothing.
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      block[i] = static_cast<std::uint8_t>(payload[2 * i] | payload[2 * i + 1] << kNybbleBits);
    }
    ++blocks_;
    nextMessage(kDataMessageSize);
    return true;
  }

  void nextMessage(std::size_t length) {
    messageStart_ += length;
    ++message_;
  }

  // Returns false so that callers can record the fault and leave in one statement. An offset at
  // the buffer's end yields 0 for the found byte instead of reading past it.
  bool fail(SysexDefect defect, std::size_t offset, std::uint8_t expected = 0) {
    problem_.defect = defect;
    problem_.message = message_;
    problem_.offset = offset;
    problem_.found = offset < size_ ? bytes_[offset] : 0;
    problem_.expected = expected;
    return false;
  }

  const std::uint8_t* const bytes_;
  const std::size_t size_;
  FirmwareImage& image_;
  SysexProblem& problem_;
  const std::size_t blockLimit_;
  std::size_t messageStart_ = 0;
  std::size_t message_ = 1;
  std::size_t blocks_ = 0;
};

}  // namespace

bool readSysexStream(const std::uint8_t* bytes, std::size_t size, FirmwareImage& image,
                     SysexProblem& problem) {
  // Clears what an earlier call left, so success always ends with kNone.
  problem = SysexProblem{};
  return StreamReader(bytes, size, image, problem).read();
}
