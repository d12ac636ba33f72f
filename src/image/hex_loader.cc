#include "image/hex_loader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "image/file_pieces.h"
#include "image/hex_field.h"

namespace {

constexpr char kStartMark = kRecordStartMark;

// Character positions of the fields of a record.
constexpr std::size_t kCountPos = kRecordCountPos;
constexpr std::size_t kByteChars = kDigitsPerByte;
/// Characters needed before the record's full length is known.
constexpr std::size_t kLengthKnownAt = kCountPos + kByteChars;

// Byte positions in a decoded record: count, address, type, data, checksum.
constexpr std::size_t kAddressHighByte = 1;
constexpr std::size_t kAddressLowByte = 2;
constexpr std::size_t kTypeByte = 3;
constexpr std::size_t kDataByte = 4;
/// Bytes of a record besides its data: count, two address bytes, type, checksum.
constexpr std::size_t kFrameBytes = 5;
static_assert(kEmptyRecordChars == kCountPos + kByteChars * kFrameBytes);
constexpr unsigned kByteBits = 8;

constexpr std::uint32_t kSegmentShift = 4;
constexpr std::uint32_t kLinearShift = 16;
constexpr std::size_t kAddressRecordBytes = 2;

// Whitespace as the "C" locale sees it: these six characters and no other.
constexpr std::string_view kWhitespace = " \t\n\v\f\r";
constexpr std::array<bool, 256> makeWhitespaceTable() {
  std::array<bool, 256> table{};
  for (char c : kWhitespace) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kIsWhitespace = makeWhitespaceTable();

bool isWhitespace(char c) { return kIsWhitespace[static_cast<unsigned char>(c)]; }

/// Every whitespace character is below this one.
constexpr unsigned char kAboveWhitespace = ' ' + 1;
constexpr bool allWhitespaceBelow(unsigned char limit) {
  for (char c : kWhitespace) {
    if (static_cast<unsigned char>(c) >= limit) return false;
  }
  return true;
}
static_assert(allWhitespaceBelow(kAboveWhitespace));

// Long tokens are scanned a machine word at a time.
using hex_field_detail::kEachByte;
using hex_field_detail::kEachHighBit;
using hex_field_detail::Word;
constexpr std::size_t kWordSize = sizeof(Word);

/// True if one of the kWordSize characters at `text` is below kAboveWhitespace,
/// and so may be whitespace, or is a start mark.
bool mayEndTail(const char* text) {
  Word word = 0;
  std::memcpy(&word, text, kWordSize);  // each byte is tested alone: byte order does not matter
  const Word marks = word ^ (kEachByte * static_cast<unsigned char>(kStartMark));
  const bool mayHoldWhitespace =
      ((word - kEachByte * kAboveWhitespace) & ~word & kEachHighBit) != 0;
  const bool holdsStartMark = ((marks - kEachByte) & ~marks & kEachHighBit) != 0;
  return mayHoldWhitespace || holdsStartMark;
}

/// First whitespace character or start mark in [next, end), or `end`: the
/// end of the text glued after a record's checksum.
const char* findTailEnd(const char* next, const char* end) {
  while (next != end) {
    if (static_cast<std::size_t>(end - next) >= kWordSize && !mayEndTail(next)) {
      next += kWordSize;
    } else if (isWhitespace(*next) || *next == kStartMark) {
      return next;
    } else {
      ++next;
    }
  }
  return end;
}

/// Copies the `count` bytes at `from` to `to` a machine word at a time, the
/// last word overlapping the one before it: a record's data are too short
/// for a call to memcpy to pay.
void copyRecordData(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count < kWordSize) {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    return;
  }
  const std::size_t last = count - kWordSize;
  for (std::size_t i = 0; i < last; i += kWordSize) std::memcpy(to + i, from + i, kWordSize);
  std::memcpy(to + last, from + last, kWordSize);
}

/// First character in [next, end) that is not whitespace, or `end`.
const char* findToken(const char* next, const char* end) {
  while (next != end && isWhitespace(*next)) ++next;
  return next;
}

/// Length of the record text that starts at `record` (at least
/// kLengthKnownAt characters), or false when it cannot be a record.
bool recordLength(const char* record, std::size_t& length) {
  std::uint32_t count = 0;
  if (record[0] != kStartMark ||
      !parseHexField(std::string_view(record + kCountPos, kByteChars), count)) {
    return false;
  }
  length = kEmptyRecordChars + kByteChars * count;
  return true;
}

}  // namespace

HexLoader::HexLoader(FirmwareImage& image) : HexLoader(image, fastestHexDecodePath()) {}

HexLoader::HexLoader(FirmwareImage& image, HexDecodePath path)
    : image_(image), decode_(hexBytesDecoder(path)) {
  image_.lowestAddress = image_.capacity();
  image_.byteTotal = 0;
}

bool HexLoader::feed(const char* text, std::size_t length) {
  const char* next = text;
  const char* const end = text + length;
  piece_ = text;
  while (next != end) {
    switch (state_) {
      case State::kBetweenTokens:
        next = skipWhitespace(next, end);
        break;
      case State::kInRecord:
        next = collectRecord(next, end);
        break;
      case State::kInTail:
        next = skipTokenTail(next, end);
        break;
      case State::kAccepted:
        return true;
      case State::kFailed:
        return false;
    }
  }
  fedBefore_ += length;
  return state_ != State::kFailed;
}

void HexLoader::fail(HexStopKind kind, const char* at, std::size_t before) {
  state_ = State::kFailed;
  stop_.kind = kind;
  stop_.offset = fedBefore_ + static_cast<std::uint64_t>(at - piece_) - before;
}

HexStop HexLoader::stop() const {
  switch (state_) {
    case State::kFailed:
      return stop_;
    case State::kAccepted:
      return HexStop{};
    case State::kInRecord: {
      HexStop ended;
      ended.kind = HexStopKind::kEndInsideRecord;
      ended.offset = fedBefore_ - collected_;
      return ended;
    }
    case State::kBetweenTokens:
    case State::kInTail:
      break;
  }
  HexStop ended;
  ended.kind = HexStopKind::kNoEndRecord;
  ended.offset = fedBefore_;
  return ended;
}

const char* HexLoader::skipWhitespace(const char* next, const char* end) {
  next = findToken(next, end);
  if (next != end) {
    state_ = State::kInRecord;
    collected_ = 0;
  }
  return next;
}

const char* HexLoader::skipTokenTail(const char* next, const char* end) {
  next = findTailEnd(next, end);
  if (next == end) return next;
  if (*next == kStartMark) {
    // A record glued on without whitespace would be lost without a word.
    fail(HexStopKind::kGluedRecord, next);
    return end;
  }
  state_ = State::kBetweenTokens;
  return next;
}

const char* HexLoader::collectRecord(const char* next, const char* end) {
  if (collected_ == 0) {
    next = readWholeRecords(next, end);
    if (state_ != State::kInRecord) return next;
  }
  // The record straddles two pieces: gather its text in record_. Whitespace
  // copied here is never a hex digit, so a token cut short fails below.
  std::size_t wanted = kLengthKnownAt;
  while (true) {
    if (collected_ >= kLengthKnownAt && !recordLength(record_, wanted)) {
      fail(HexStopKind::kBadRecord, next, collected_);
      return end;
    }
    if (collected_ == wanted) {
      acceptRecord(record_, wanted);
      if (state_ == State::kFailed) fail(stop_.kind, next, collected_);
      return next;
    }
    if (next == end) return next;
    const std::size_t take = std::min(wanted - collected_, static_cast<std::size_t>(end - next));
    std::memcpy(record_ + collected_, next, take);
    collected_ += take;
    next += take;
  }
}

const char* HexLoader::readWholeRecords(const char* next, const char* end) {
  // Usual case: records lie whole in this piece and are read in place, one
  // after the other, without a round through feed's loop.
  while (static_cast<std::size_t>(end - next) >= kLengthKnownAt) {
    std::size_t length = 0;
    if (!recordLength(next, length)) {
      fail(HexStopKind::kBadRecord, next);
      return end;
    }
    if (static_cast<std::size_t>(end - next) < length) break;
    acceptRecord(next, length);
    if (state_ != State::kInTail) {
      // Accepted or failed: nothing more is read.
      if (state_ == State::kFailed) fail(stop_.kind, next);
      return end;
    }
    next += length;
    if (next != end && isWhitespace(*next)) {
      // Usual case: the record ends its token; no tail to scan.
      state_ = State::kBetweenTokens;
      ++next;
    } else {
      next = skipTokenTail(next, end);
      if (state_ != State::kBetweenTokens) return next;
    }
    next = skipWhitespace(next, end);
    if (state_ != State::kInRecord) return next;
  }
  return next;
}

void HexLoader::acceptRecord(const char* record, std::size_t length) {
  state_ = State::kFailed;
  // Every field from the count to the checksum, as bytes; they sum to 0.
  const std::size_t count = (length - kEmptyRecordChars) / kByteChars;
  std::uint8_t bytes[kMaxRecordDataBytes + kFrameBytes];
  std::uint8_t sum = 0;
  if (!decode_(record + kCountPos, count + kFrameBytes, bytes, sum)) {
    stop_.kind = HexStopKind::kBadRecord;
    return;
  }
  if (sum != 0) {
    stop_.kind = HexStopKind::kChecksum;
    return;
  }

  const std::uint32_t address =
      (std::uint32_t{bytes[kAddressHighByte]} << kByteBits) | bytes[kAddressLowByte];
  const std::uint8_t* const data = bytes + kDataByte;
  const std::uint32_t type = bytes[kTypeByte];
  switch (type) {
    case kDataRecord:
      if (storeData(address, data, static_cast<std::uint32_t>(count))) {
        state_ = State::kInTail;
      } else {
        stop_.kind = HexStopKind::kBeyondImage;
        stop_.address = base_ + address;
      }
      return;
    case kEndOfFileRecord:
      state_ = State::kAccepted;
      return;
    case kExtendedSegmentAddress:
    case kExtendedLinearAddress:
      if (setBase(type, data, static_cast<std::uint32_t>(count))) {
        state_ = State::kInTail;
      } else {
        stop_.kind = HexStopKind::kShortAddressRecord;
      }
      return;
    default:
      stop_.kind = HexStopKind::kUnknownType;  // start address records too
      return;
  }
}

bool HexLoader::storeData(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count) {
  // 64-bit sums: a high base plus an address must never wrap to a low one.
  const std::uint64_t start = std::uint64_t{base_} + address;
  const std::uint64_t end = start + count;
  if (end > image_.capacity()) return false;
  copyRecordData(image_.data.data() + start, bytes, count);
  image_.lowestAddress = std::min(image_.lowestAddress, static_cast<std::uint32_t>(start));
  if (count > 0) image_.byteTotal = std::max(image_.byteTotal, static_cast<std::uint32_t>(end));
  return true;
}

bool HexLoader::setBase(std::uint32_t type, const std::uint8_t* bytes, std::uint32_t count) {
  if (count < kAddressRecordBytes) return false;
  const std::uint32_t value = (std::uint32_t{bytes[0]} << kByteBits) | bytes[1];
  base_ = value << (type == kExtendedLinearAddress ? kLinearShift : kSegmentShift);
  return true;
}

bool loadHexFile(FirmwareImage& image, const std::string& path, HexStop& stop) {
  HexLoader loader(image);
  const PiecesEnd end = readFileInPieces(path, [&](const char* piece, std::size_t length) {
    return loader.feed(piece, length) && !loader.finished();
  });
  if (end == PiecesEnd::kCannotOpen) {
    stop.kind = HexStopKind::kUnreadable;
    return false;
  }
  // A read error ends the input like the end of the file does.
  if (loader.finished()) return true;
  stop = loader.stop();
  const bool inputEnded =
      stop.kind == HexStopKind::kNoEndRecord || stop.kind == HexStopKind::kEndInsideRecord;
  if (inputEnded && end == PiecesEnd::kReadFailed) stop.kind = HexStopKind::kUnreadable;
  return false;
}

bool loadHexFile(FirmwareImage& image, const std::string& path) {
  HexStop stop;
  return loadHexFile(image, path, stop);
}

bool loadHexText(FirmwareImage& image, const char* text, std::size_t length, HexStop& stop) {
  HexLoader loader(image);
  loader.feed(text, length);
  stop = loader.stop();
  return loader.finished();
}

bool loadHexText(FirmwareImage& image, const char* text, std::size_t length) {
  HexStop stop;
  return loadHexText(image, text, length, stop);
}

bool separatesRecords(char c) { return isWhitespace(c); }
