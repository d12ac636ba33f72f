// The Intel HEX loader: a streaming reader that takes the text of a HEX file
// in pieces of any size, checks every record and stores the data bytes in a
// FirmwareImage. It holds at most one record's text, whatever the file size.
// `loadHexFile` and `loadHexText` load a whole file or text with it.
#ifndef VORLANE_IMAGE_HEX_LOADER_H_
#define VORLANE_IMAGE_HEX_LOADER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/firmware_image.h"

/// Most data bytes one record can carry (its count is one byte).
constexpr std::size_t kMaxRecordDataBytes = 255;
/// Characters of a record with no data: ':', count, address, type, checksum.
constexpr std::size_t kEmptyRecordChars = 11;
/// Longest record text the loader ever needs to look at.
constexpr std::size_t kMaxRecordChars = kEmptyRecordChars + 2 * kMaxRecordDataBytes;

class HexLoader {
 public:
  /// Starts a load into `image`: resets its figures, leaves its bytes alone.
  explicit HexLoader(FirmwareImage& image);

  /// Takes the next `length` characters of the file. False once the load
  /// has failed; the rest of the input can then be dropped.
  bool feed(const char* text, std::size_t length);

  /// True once an end-of-file record was accepted: the load succeeded, and
  /// nothing after the record is read. A load whose input ends before such
  /// a record has failed.
  bool finished() const { return state_ == State::kAccepted; }

 private:
  enum class State { kBetweenTokens, kInRecord, kInTail, kAccepted, kFailed };

  const char* skipWhitespace(const char* next, const char* end);
  const char* skipTokenTail(const char* next, const char* end);
  const char* collectRecord(const char* next, const char* end);
  const char* readWholeRecords(const char* next, const char* end);
  void acceptRecord(const char* record, std::size_t length);
  bool storeData(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count);
  bool setBase(std::uint32_t type, const std::uint8_t* bytes, std::uint32_t count);

  FirmwareImage& image_;
  State state_ = State::kBetweenTokens;
  std::uint32_t base_ = 0;
  char record_[kMaxRecordChars];
  std::size_t collected_ = 0;
};

/// Loads the Intel HEX file at `path` into `image`. True when an end-of-file
/// record was reached and every record before it was accepted. Prints
/// nothing; after a failure the image's figures are meaningless.
bool loadHexFile(FirmwareImage& image, const std::string& path);

/// Loads Intel HEX text held in memory, exactly as `loadHexFile` loads a file.
bool loadHexText(FirmwareImage& image, const char* text, std::size_t length);

#endif  // VORLANE_IMAGE_HEX_LOADER_H_
