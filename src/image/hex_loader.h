// The Intel HEX loader: a streaming reader that takes the text of a HEX file
// in pieces of any size, checks every record and stores the data bytes in a
// FirmwareImage. It holds at most one record's text, whatever the file size.
// `loadHexFile` and `loadHexText` load a whole file or text with it. A load
// that fails says which check failed and at what byte (`HexStop`).
#ifndef VORLANE_IMAGE_HEX_LOADER_H_
#define VORLANE_IMAGE_HEX_LOADER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/firmware_image.h"
#include "image/hex_vector_decode.h"

/// Most data bytes one record can carry (its count is one byte).
constexpr std::size_t kMaxRecordDataBytes = 255;
/// Characters of a record with no data: ':', count, address, type, checksum.
constexpr std::size_t kEmptyRecordChars = 11;
/// Longest record text the loader ever needs to look at.
constexpr std::size_t kMaxRecordChars = kEmptyRecordChars + 2 * kMaxRecordDataBytes;

/// The character every record begins with.
constexpr char kRecordStartMark = ':';
/// Character positions in a record's text of its count and its type.
constexpr std::size_t kRecordCountPos = 1;
constexpr std::size_t kRecordTypePos = 7;

/// Record types of Intel HEX. The loader takes data, end-of-file and the two
/// extended address types; the start addresses are named for the sentences
/// that refuse them.
enum HexRecordType : std::uint32_t {
  kDataRecord = 0x00,
  kEndOfFileRecord = 0x01,
  kExtendedSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,
  kExtendedLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
};

/// Where a load stopped, as the loader saw it: which check failed and the
/// byte offset in the text of the record at fault (or of the text's end).
/// It costs the loader nothing until a check fails; `HexFaultFinder`
/// (hex_fault_finder.h) reads the text again to place and describe it.
enum class HexStopKind {
  kNone,               ///< the load has not stopped on a fault
  kBadRecord,          ///< the record's text: no start mark, or a character no hex digit
  kChecksum,           ///< the record's bytes do not sum to 0
  kUnknownType,        ///< a record type other than 00, 01, 02, 04
  kShortAddressRecord, ///< an address record with fewer than two data bytes
  kBeyondImage,        ///< a data record reaching past the image; `address` is its start
  kGluedRecord,        ///< a start mark glued after a record's checksum; `offset` is the mark's
  kEndInsideRecord,    ///< the text ended inside a record
  kNoEndRecord,        ///< the text ended before an end-of-file record; `offset` is its length
  kUnreadable,         ///< the file could not be opened or read to its end
};

/// Where and why a load stopped (see HexStopKind).
struct HexStop {
  HexStopKind kind = HexStopKind::kNone;
  /// Byte offset in the text where the record at fault begins.
  std::uint64_t offset = 0;
  /// For kBeyondImage: the absolute address the record's data start at.
  std::uint32_t address = 0;
};

class HexLoader {
 public:
  /// Starts a load into `image`: resets its figures, leaves its bytes alone.
  /// Runs of digits are decoded on the fastest path this CPU runs.
  explicit HexLoader(FirmwareImage& image);

  /// As above, decoding on `path`, one of runnableHexDecodePaths(): for
  /// tests that hold the paths against each other.
  HexLoader(FirmwareImage& image, HexDecodePath path);

  /// Takes the next `length` characters of the file. False once the load
  /// has failed; the rest of the input can then be dropped.
  bool feed(const char* text, std::size_t length);

  /// True once an end-of-file record was accepted: the load succeeded, and
  /// nothing after the record is read. A load whose input ends before such
  /// a record has failed.
  bool finished() const { return state_ == State::kAccepted; }

  /// Why the load has not finished, once it has failed or once its input
  /// has ended (kNone after a finished load).
  HexStop stop() const;

 private:
  enum class State { kBetweenTokens, kInRecord, kInTail, kAccepted, kFailed };

  const char* skipWhitespace(const char* next, const char* end);
  const char* skipTokenTail(const char* next, const char* end);
  const char* collectRecord(const char* next, const char* end);
  const char* readWholeRecords(const char* next, const char* end);
  /// Judges one whole record; on a failure sets the stop's kind (the caller
  /// knows where the record began).
  void acceptRecord(const char* record, std::size_t length);
  bool storeData(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count);
  bool setBase(std::uint32_t type, const std::uint8_t* bytes, std::uint32_t count);
  /// Fails the load for `kind` at the record that begins `before` bytes
  /// before `at`, a place in the current piece.
  void fail(HexStopKind kind, const char* at, std::size_t before = 0);

  FirmwareImage& image_;
  const HexBytesDecoder decode_;
  State state_ = State::kBetweenTokens;
  std::uint32_t base_ = 0;
  char record_[kMaxRecordChars];
  std::size_t collected_ = 0;
  // Only for telling where a load stopped: the piece being fed, the bytes
  // fed before it, and the stop once a check failed.
  const char* piece_ = nullptr;
  std::uint64_t fedBefore_ = 0;
  HexStop stop_;
};

/// Loads the Intel HEX file at `path` into `image`. True when an end-of-file
/// record was reached and every record before it was accepted. Prints
/// nothing; after a failure the image's figures are meaningless.
bool loadHexFile(FirmwareImage& image, const std::string& path);

/// Loads Intel HEX text held in memory, exactly as `loadHexFile` loads a file.
bool loadHexText(FirmwareImage& image, const char* text, std::size_t length);

/// As loadHexFile, and on a failure says in `stop` where the load stopped.
bool loadHexFile(FirmwareImage& image, const std::string& path, HexStop& stop);

/// As loadHexText, and on a failure says in `stop` where the load stopped.
bool loadHexText(FirmwareImage& image, const char* text, std::size_t length, HexStop& stop);

/// True for the characters that separate records: the "C" locale's whitespace.
bool separatesRecords(char c);

#endif  // VORLANE_IMAGE_HEX_LOADER_H_
