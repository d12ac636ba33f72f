/*
 * Explains a failed HEX load from the HexStop the loader gives and a second pass over the same
 * text. feed counts lines up to the stop offset and keeps the characters from there on in record_.
 * fault, called once the text has been fed, turns the stop kind and those characters into a
 * LoadFault, with recordFault, endedEarly and countFits telling a bad digit, a cut record, a wrong
 * count and a wrong checksum apart. The load functions at the end make this pass only after a load
 * has failed.
 */
#include "image/hex_fault_finder.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "image/file_pieces.h"
#include "image/hex_field.h"

namespace {

/// The byte written at character `pos` of `text`, if both its digits are there.
bool byteAt(const std::string& text, std::size_t pos, std::uint32_t& value) {
  // The length test comes first because substr throws when pos is past the end.
  return pos + kDigitsPerByte <= text.size() &&
         parseHexField(std::string_view(text).substr(pos, kDigitsPerByte), value);
}

/// Sum, modulo 256, of the bytes written in `text` from the count up to
/// character `end`; every digit in it must be one.
std::uint32_t byteSum(const std::string& text, std::size_t end) {
  std::uint32_t sum = 0;
  for (std::size_t pos = kRecordCountPos; pos + kDigitsPerByte <= end; pos += kDigitsPerByte) {
    std::uint32_t value = 0;
    byteAt(text, pos, value);
    sum += value;
  }
  return static_cast<std::uint8_t>(sum);  // modulo 256
}

bool isHexDigit(char c) {
  std::uint32_t ignored = 0;
  return parseHexField(std::string_view(&c, 1), ignored);
}

/// Reads a file again in pieces, as the loader read it; false when it cannot.
template <typename Feed>
bool readFile(const std::string& path, Feed feed) {
  const PiecesEnd end = readFileInPieces(path, feed);
  return end == PiecesEnd::kEnded || end == PiecesEnd::kFeedStopped;
}

LoadFault unreadable() {
  LoadFault fault;
  fault.kind = LoadFaultKind::kUnreadable;
  fault.startsAsHex = false;
  return fault;
}

}  // namespace

HexFaultFinder::HexFaultFinder(const HexStop& stop) : stop_(stop) {}

// One character more than the longest record, so that recordFault can see what follows it.
std::uint64_t HexFaultFinder::wantedBytes() const { return stop_.offset + kMaxRecordChars + 1; }

bool HexFaultFinder::feed(const char* text, std::size_t length) {
  // seen_ counts bytes across calls, so a piece may end anywhere, even inside a record.
  for (std::size_t i = 0; i < length && seen_ < wantedBytes(); ++i, ++seen_) {
    const char c = text[i];
    // Line breaks are kept too from here on: recordFault needs the separator that ends the record.
    if (seen_ >= stop_.offset) {
      record_ += c;
    } else if (c == '\n') {
      ++line_;
      // Columns are counted from this offset: after a newline at byte 43 it is 44, and a stop at
      // byte 46 is in column 3.
      lineStart_ = seen_ + 1;
    } else if (!separatesRecords(c)) {
      lastTextLine_ = line_;
    }
  }
  return seen_ < wantedBytes();
}

LoadFault HexFaultFinder::fault() const {
  LoadFault fault;
  fault.line = line_;
  switch (stop_.kind) {
    case HexStopKind::kNone:
      return LoadFault{};
    case HexStopKind::kUnreadable:
      return unreadable();
    case HexStopKind::kNoEndRecord:
      fault.kind = lastTextLine_ == 0 ? LoadFaultKind::kNoRecord : LoadFaultKind::kNoEndRecord;
      fault.line = lastTextLine_;
      fault.startsAsHex = lastTextLine_ != 0;
      return fault;
    case HexStopKind::kGluedRecord:
      fault.kind = LoadFaultKind::kGluedRecord;
      fault.column = static_cast<std::size_t>(stop_.offset - lineStart_) + 1;
      return fault;
    case HexStopKind::kBeyondImage: {
      std::uint32_t count = 0;
      byteAt(record_, kRecordCountPos, count);
      fault.kind = LoadFaultKind::kBeyondImage;
      fault.address = stop_.address;
      // Added in 64 bits and capped: address 0xFFFFFFF0 with count 0x20 gives 0xFFFFFFFF instead
      // of wrapping to 0x10.
      fault.expected = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{stop_.address} + count,
                                  std::numeric_limits<std::uint32_t>::max()));
      return fault;
    }
    case HexStopKind::kUnknownType:
    case HexStopKind::kShortAddressRecord:
      fault.kind = stop_.kind == HexStopKind::kUnknownType ? LoadFaultKind::kUnknownType
                                                           : LoadFaultKind::kShortAddressRecord;
      byteAt(record_, kRecordTypePos, fault.found);
      byteAt(record_, kRecordCountPos, fault.expected);
      return fault;
    // For these kinds the record's text picks the fault, since one wrong count can show up as a
    // bad checksum or as a record cut short.
    case HexStopKind::kChecksum:
    case HexStopKind::kBadRecord:
    case HexStopKind::kEndInsideRecord:
      break;
  }
  return recordFault(fault);
}

LoadFault HexFaultFinder::recordFault(LoadFault fault) const {
  const std::size_t column = static_cast<std::size_t>(stop_.offset - lineStart_) + 1;
  // An empty record_ means the text ended at the stop; found is then 0.
  if (record_.empty() || record_[0] != kRecordStartMark) {
    fault.kind = LoadFaultKind::kNoStartMark;
    fault.column = column;
    fault.found = record_.empty() ? 0 : static_cast<unsigned char>(record_[0]);
    fault.startsAsHex = lastTextLine_ != 0;
    return fault;
  }
  std::uint32_t count = 0;
  const bool countKnown = byteAt(record_, kRecordCountPos, count);
  // A count of 0x10 needs 11 + 2 * 16 = 43 characters. When the count itself cannot be read,
  // everything held is scanned for the character that spoils it.
  const std::size_t needed = countKnown ? kEmptyRecordChars + kDigitsPerByte * count : 0;
  const std::size_t limit = countKnown ? std::min(needed, record_.size()) : record_.size();
  for (std::size_t pos = kRecordCountPos; pos < limit; ++pos) {
    if (isHexDigit(record_[pos])) continue;
    if (separatesRecords(record_[pos])) return endedEarly(fault, pos, false);
    fault.kind = LoadFaultKind::kNotHexDigit;
    fault.column = column + pos;
    fault.found = static_cast<unsigned char>(record_[pos]);
    return fault;
  }
  if (!countKnown || record_.size() < needed) return endedEarly(fault, record_.size(), true);
  // Whole and all digits: the checksum is wrong, or the count is.
  std::size_t token = needed;
  while (token < record_.size() && isHexDigit(record_[token])) ++token;
  std::uint32_t dataBytes = 0;
  // The count is blamed only if the whole run of digits ends at a separator or with the text, and
  // fits another count.
  if ((token == record_.size() || separatesRecords(record_[token])) &&
      countFits(token, dataBytes)) {
    fault.kind = LoadFaultKind::kCountDisagrees;
    fault.found = count;
    fault.expected = dataBytes;
    return fault;
  }
  // For ":00000001FF" needed is 11, so the checksum starts at index 9; the bytes before it sum to
  // 1, which makes 0xFF the expected value.
  const std::size_t checksumPos = needed - kDigitsPerByte;
  fault.kind = LoadFaultKind::kChecksum;
  fault.column = column + checksumPos;
  byteAt(record_, checksumPos, fault.found);
  // The checksum makes the record's bytes sum to 0 modulo 256.
  fault.expected = static_cast<std::uint8_t>(0u - byteSum(record_, checksumPos));
  return fault;
}

LoadFault HexFaultFinder::endedEarly(LoadFault fault, std::size_t held, bool textEnded) const {
  std::uint32_t count = 0;
  const bool countKnown = byteAt(record_, kRecordCountPos, count);
  std::uint32_t dataBytes = 0;
  // Tried before calling the record cut: one that is whole under another count has a wrong count,
  // not missing characters.
  if (countKnown && countFits(held, dataBytes)) {
    fault.kind = LoadFaultKind::kCountDisagrees;
    fault.found = count;
    fault.expected = dataBytes;
    return fault;
  }
  fault.kind = textEnded ? LoadFaultKind::kFileEndsInRecord : LoadFaultKind::kRecordCutShort;
  fault.found = static_cast<std::uint32_t>(held);
  // 0 tells that the needed length is unknown because the count cannot be read.
  fault.expected = countKnown ? static_cast<std::uint32_t>(kEmptyRecordChars + kDigitsPerByte * count)
                              : 0;
  return fault;
}

bool HexFaultFinder::countFits(std::size_t held, std::uint32_t& dataBytes) const {
  // A whole record of another count, every digit one, whose checksum fits
  // that count: the count is what is wrong.
  if (held < kEmptyRecordChars || (held - kEmptyRecordChars) % kDigitsPerByte != 0) return false;
  // With 45 characters held, (45 - 11) / 2 gives 17 data bytes.
  const std::size_t other = (held - kEmptyRecordChars) / kDigitsPerByte;
  std::uint32_t count = 0;
  if (other > kMaxRecordDataBytes || !byteAt(record_, kRecordCountPos, count) || other == count) {
    return false;
  }
  for (std::size_t pos = kRecordCountPos; pos < held; ++pos) {
    if (!isHexDigit(record_[pos])) return false;
  }
  // Swaps the written count for the one the length implies. ":02000000AA55" holds one data byte
  // and sums to 0x101; less 2 plus 1 is 0x100, whose low byte is 0, so the count was wrong.
  const std::uint32_t sum = byteSum(record_, held) - count + static_cast<std::uint32_t>(other);
  if (static_cast<std::uint8_t>(sum) != 0) return false;
  dataBytes = static_cast<std::uint32_t>(other);
  return true;
}

bool loadHexFile(FirmwareImage& image, const std::string& path, LoadFault& fault) {
  HexStop stop;
  if (loadHexFile(image, path, stop)) return true;
  if (stop.kind == HexStopKind::kUnreadable) {
    fault = unreadable();
    return false;
  }
  HexFaultFinder finder(stop);
  // The file is opened a second time, which can fail even though the first load could read it; the
  // fault is then reported as unreadable.
  if (!readFile(path, [&](const char* text, std::size_t length) {
        return finder.feed(text, length);
      })) {
    fault = unreadable();
    return false;
  }
  fault = finder.fault();
  return false;
}

bool loadHexText(FirmwareImage& image, const char* text, std::size_t length, LoadFault& fault) {
  HexStop stop;
  if (loadHexText(image, text, length, stop)) return true;
  HexFaultFinder finder(stop);
  // The whole text is at hand, so one call is enough and its result does not matter.
  finder.feed(text, length);
  fault = finder.fault();
  return false;
}
