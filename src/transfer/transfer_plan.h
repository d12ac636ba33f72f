// What vorlane-send sends for one file: the bootloader's whole SysEx stream
// cut into its messages, with the image it carries and the figures reported
// before sending. The plan is made from a .syx file (checked to be one whole
// stream), from an Intel HEX file (loaded and checked as the converter does,
// the stream made in memory) or from an image already loaded; a file that
// fails a check gets no plan, only a problem record.
#ifndef VORLANE_TRANSFER_TRANSFER_PLAN_H_
#define VORLANE_TRANSFER_TRANSFER_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/firmware_image.h"
#include "image/load_fault.h"
#include "sysex/sysex_reader.h"

/// What the file turned out to be.
enum class FileKind { kIntelHex, kSysexStream };

/// A file read as a SysEx stream is judged on at most this many of its first
/// bytes: its first fault lies within the longest whole stream plus one byte.
constexpr std::size_t kSysexJudgedBytes = kMaxSysexStreamSize + 1;

/// How a file whose first `size` bytes are at `bytes` is read: a SysEx stream
/// if it starts with kSysexStart, else Intel HEX; an empty file is read as
/// an empty stream, whose refusal says that it is empty.
FileKind fileKindOf(const std::uint8_t* bytes, std::size_t size);

/// True when the file name `name` ends in `suffix` (lower case), in any
/// letter case: ".hex", ".syx".
bool nameEndsIn(const std::string& name, std::string_view suffix);

/// One message of the stream: where it lies in TransferPlan::stream.
struct MessageSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

struct TransferPlan {
  FileKind kind = FileKind::kIntelHex;
  /// The image the plan was made from: the HEX file's as the loader filled
  /// it, or the stream's as the reader filled it (whole blocks). Its
  /// `byteTotal` is the report's bytes of data: the converter's figure for a
  /// HEX file, the blocks' length for a SysEx stream.
  FirmwareImage image{kImageCapacity};
  /// The whole stream, byte for byte what vorlane writes to the .syx file.
  std::vector<std::uint8_t> stream;
  /// The start message, one data message per block, the end message.
  std::vector<MessageSpan> messages;
  /// Number of data messages.
  std::size_t blockCount = 0;
  /// CRC-32 of the image from address 0 to the end of the last block.
  std::uint32_t crc = 0;
};

/// Why a file gets no plan.
enum class PlanDefect {
  kNone,
  kCannotOpen,   ///< the file cannot be opened
  kCannotRead,   ///< reading the file failed
  kHex,          ///< read as Intel HEX and refused: by the loader, or by the bootloader's
                 ///< judgement of what it loaded (no data, too big, not from 0); see `fault`
  kSysexStream,  ///< starts like a SysEx stream but is not a whole one; see `sysex`
};

struct PlanProblem {
  PlanDefect defect = PlanDefect::kNone;
  /// What is wrong with the stream, for kSysexStream.
  SysexProblem sysex;
  /// Where and why an Intel HEX file is refused, for kHex.
  LoadFault fault;
  /// The system's error number (errno) for kCannotOpen and kCannotRead; 0 when it gave none.
  int systemError = 0;
};

/// What is wrong with an Intel HEX file the loader read into `image`:
/// `loaded` is the loader's answer and `fault` why it failed. kHex with the
/// loader's fault, or with the bootloader's judgement of the image
/// (bootloaderFitFault), or kNone when it passes.
PlanProblem hexProblem(bool loaded, const LoadFault& fault, const FirmwareImage& image);

/// Makes the plan for an `image` the HEX loader has filled, judged and
/// written as the converter does; `kind` says it came from an Intel HEX file.
/// On failure fills `problem` (kHex, with the bootloader's judgement) and
/// returns false.
bool makeImagePlan(const FirmwareImage& image, TransferPlan& plan, PlanProblem& problem);

/// Makes the plan for a file whose whole content is the `size` bytes at
/// `bytes`, read as `fileKindOf` says.
/// On failure fills `problem` and returns false.
bool makeTransferPlan(const std::uint8_t* bytes, std::size_t size, TransferPlan& plan,
                      PlanProblem& problem);

/// Makes the plan for the file named by the UTF-8 text `path`, as
/// makeTransferPlan does (but an empty file named ".hex" is refused as
/// Intel HEX); a HEX file goes through loadHexFile, so its size does not
/// matter.
bool loadTransferPlan(const std::string& path, TransferPlan& plan, PlanProblem& problem);

#endif  // VORLANE_TRANSFER_TRANSFER_PLAN_H_
