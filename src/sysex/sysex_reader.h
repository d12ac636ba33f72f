// Reading the bootloader's SysEx stream back: the exact inverse of
// writeSysexStream. A byte buffer is accepted only when it is one whole
// stream (start message, 1 to kMaxSysexBlocks data messages, end message,
// nothing before, between or after); otherwise the first fault is described.
#ifndef VORLANE_SYSEX_SYSEX_READER_H_
#define VORLANE_SYSEX_SYSEX_READER_H_

#include <cstddef>
#include <cstdint>

#include "image/firmware_image.h"
#include "sysex/sysex_stream.h"

/// Most data messages a stream may carry: the blocks of kMaxDataSize bytes.
constexpr std::size_t kMaxSysexBlocks = kMaxDataSize / kBlockSize;

/// Length of the longest stream there is.
constexpr std::size_t kMaxSysexStreamSize =
    2 * kFrameMessageSize + kMaxSysexBlocks * kDataMessageSize;

/// The first fault that keeps a buffer from being a whole stream.
enum class SysexDefect {
  kNone,
  kEmpty,              ///< no byte at all
  kMissingEndMessage,  ///< the buffer ends between two messages, before the end message
  kTruncatedMessage,   ///< the buffer ends inside a message
  kNotAMessageStart,   ///< where a message begins, a byte other than kSysexStart
  kWrongHeader,        ///< a header byte differs from kSysexHeader
  kNoStartMessage,     ///< the first message is not the start message
  kShortMessage,       ///< a data message ends (kSysexEnd) before its full length
  kBadPayloadByte,     ///< a payload byte above kLowNybble
  kLongMessage,        ///< a data message has no kSysexEnd where its full length ends
  kNoDataMessage,      ///< the end message follows the start message
  kTooManyBlocks,      ///< a data message beyond kMaxSysexBlocks
  kTrailingBytes,      ///< a byte after the end message
};

/// Where and what the first fault is.
struct SysexProblem {
  SysexDefect defect = SysexDefect::kNone;
  /// The message concerned, numbered from 1 in file order: 1 is the start
  /// message and 2 + k the data message of block k. For kMissingEndMessage
  /// and kTrailingBytes, the number the missing or the surplus message has.
  std::size_t message = 0;
  /// Byte offset in the buffer of the first byte found wrong, or the buffer's
  /// length where it ends too soon.
  std::size_t offset = 0;
  /// The byte found at `offset`; 0 where the buffer ends.
  std::uint8_t found = 0;
  /// The byte the stream must have at `offset`, for kNotAMessageStart,
  /// kWrongHeader, kNoStartMessage and kLongMessage; 0 otherwise.
  std::uint8_t expected = 0;
};

/// Checks that the `size` bytes at `bytes` are exactly one whole stream and
/// puts the blocks it carries into `image` at addresses 0 upward: `byteTotal`
/// becomes the blocks' length, `lowestAddress` 0. Blocks that would not fit
/// in `image` count as kTooManyBlocks. On failure fills `problem` and returns false; the
/// image is then partly filled and its figures are meaningless.
bool readSysexStream(const std::uint8_t* bytes, std::size_t size, FirmwareImage& image,
                     SysexProblem& problem);

#endif  // VORLANE_SYSEX_SYSEX_READER_H_
