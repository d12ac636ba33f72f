#include "image/hex_loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "image/hex_field.h"

namespace {

constexpr char kStartMark = ':';

// Character positions of the fields of a record.
constexpr std::size_t kCountPos = 1;
constexpr std::size_t kAddressPos = 3;
constexpr std::size_t kTypePos = 7;
constexpr std::size_t kDataPos = 9;
constexpr std::size_t kByteChars = 2;
constexpr std::size_t kAddressChars = 4;
/// Characters needed before the record's full length is known.
constexpr std::size_t kLengthKnownAt = kCountPos + kByteChars;

enum RecordType : std::uint32_t {
  kDataRecord = 0x00,
  kEndOfFileRecord = 0x01,
  kExtendedSegmentAddress = 0x02,
  kExtendedLinearAddress = 0x04,
};
constexpr std::uint32_t kSegmentShift = 4;
constexpr std::uint32_t kLinearShift = 16;
constexpr std::size_t kAddressRecordBytes = 2;

// Whitespace as the "C" locale sees it: these six characters and no other.
constexpr std::array<bool, 256> makeWhitespaceTable() {
  std::array<bool, 256> table{};
  for (char c : std::string_view(" \t\n\v\f\r")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kIsWhitespace = makeWhitespaceTable();

bool isWhitespace(char c) { return kIsWhitespace[static_cast<unsigned char>(c)]; }

bool parseField(const char* record, std::size_t position, std::size_t chars, std::uint32_t& value) {
  return parseHexField(std::string_view(record + position, chars), value);
}

/// Length of the record text that starts at `record` (at least
/// kLengthKnownAt characters), or false when it cannot be a record.
bool recordLength(const char* record, std::size_t& length) {
  std::uint32_t count = 0;
  if (record[0] != kStartMark || !parseField(record, kCountPos, kByteChars, count)) return false;
  length = kEmptyRecordChars + kByteChars * count;
  return true;
}

}  // namespace

HexLoader::HexLoader(FirmwareImage& image) : image_(image) {
  image_.lowestAddress = image_.capacity;
  image_.byteTotal = 0;
}

bool HexLoader::feed(const char* text, std::size_t length) {
  const char* next = text;
  const char* const end = text + length;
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
  return state_ != State::kFailed;
}

const char* HexLoader::skipWhitespace(const char* next, const char* end) {
  while (next != end && isWhitespace(*next)) ++next;
  if (next != end) {
    state_ = State::kInRecord;
    collected_ = 0;
  }
  return next;
}

const char* HexLoader::skipTokenTail(const char* next, const char* end) {
  while (next != end && !isWhitespace(*next)) ++next;
  if (next != end) state_ = State::kBetweenTokens;
  return next;
}

const char* HexLoader::collectRecord(const char* next, const char* end) {
  std::size_t wanted = kLengthKnownAt;
  if (collected_ == 0 && static_cast<std::size_t>(end - next) >= wanted) {
    // Usual case: the whole record lies in this piece and is read in place.
    if (!recordLength(next, wanted)) {
      state_ = State::kFailed;
      return end;
    }
    if (static_cast<std::size_t>(end - next) >= wanted) {
      acceptRecord(next, wanted);
      return next + wanted;
    }
  }
  // The record straddles two pieces: gather its text in record_. Whitespace
  // copied here is never a hex digit, so a token cut short fails below.
  while (true) {
    if (collected_ >= kLengthKnownAt && !recordLength(record_, wanted)) {
      state_ = State::kFailed;
      return end;
    }
    if (collected_ == wanted) {
      acceptRecord(record_, wanted);
      return next;
    }
    if (next == end) return next;
    const std::size_t take = std::min(wanted - collected_, static_cast<std::size_t>(end - next));
    std::memcpy(record_ + collected_, next, take);
    collected_ += take;
    next += take;
  }
}

void HexLoader::acceptRecord(const char* record, std::size_t length) {
  state_ = State::kFailed;
  const std::uint32_t count = static_cast<std::uint32_t>((length - kEmptyRecordChars) / kByteChars);
  std::uint32_t address = 0;
  std::uint32_t type = 0;
  if (!parseField(record, kAddressPos, kAddressChars, address) ||
      !parseField(record, kTypePos, kByteChars, type)) {
    return;
  }
  std::uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;
  std::uint8_t bytes[kMaxRecordDataBytes];
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t byte = 0;
    if (!parseField(record, kDataPos + kByteChars * i, kByteChars, byte)) return;
    bytes[i] = static_cast<std::uint8_t>(byte);
    sum += byte;
  }
  std::uint32_t checksum = 0;
  if (!parseField(record, kDataPos + kByteChars * count, kByteChars, checksum)) return;
  if (((sum + checksum) & 0xFF) != 0) return;

  switch (type) {
    case kDataRecord:
      if (storeData(address, bytes, count)) state_ = State::kInTail;
      return;
    case kEndOfFileRecord:
      state_ = State::kAccepted;
      return;
    case kExtendedSegmentAddress:
    case kExtendedLinearAddress:
      if (setBase(type, bytes, count)) state_ = State::kInTail;
      return;
    default:
      return;  // start address records and unknown types fail the load
  }
}

bool HexLoader::storeData(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count) {
  // 64-bit sums: a high base plus an address must never wrap to a low one.
  const std::uint64_t start = std::uint64_t{base_} + address;
  const std::uint64_t end = start + count;
  if (end > image_.capacity) return false;
  std::memcpy(image_.data.data() + start, bytes, count);
  image_.lowestAddress = std::min(image_.lowestAddress, static_cast<std::uint32_t>(start));
  if (count > 0) image_.byteTotal = std::max(image_.byteTotal, static_cast<std::uint32_t>(end));
  return true;
}

bool HexLoader::setBase(std::uint32_t type, const std::uint8_t* bytes, std::uint32_t count) {
  if (count < kAddressRecordBytes) return false;
  const std::uint32_t value = (std::uint32_t{bytes[0]} << 8) | bytes[1];
  base_ = value << (type == kExtendedLinearAddress ? kLinearShift : kSegmentShift);
  return true;
}
