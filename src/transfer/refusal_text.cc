#include "transfer/refusal_text.h"

#include "image/firmware_image.h"
#include "image/hex_field.h"
#include "image/load_fault.h"
#include "sysex/sysex_reader.h"
#include "sysex/sysex_stream.h"

namespace {

/// Hex digits of a byte.

/// A byte as "0x8F".
std::string hexByte(std::uint8_t byte) {
  return "0x" + hexDigits(byte, kDigitsPerByte, HexLetters::kUpper);
}

std::string number(std::size_t value) { return std::to_string(value); }

std::string sysexText(const SysexProblem& p) {
  const std::string message = "message " + number(p.message);
  const std::string at = "byte offset " + number(p.offset);
  const std::string found = at + " holds " + hexByte(p.found);
  switch (p.defect) {
    case SysexDefect::kNone:
      return "";
    case SysexDefect::kEmpty:
      return "the file is empty";
    case SysexDefect::kMissingEndMessage:
      return "the file ends at " + at + ", where " + message +
             " should begin: the end message is missing";
    case SysexDefect::kTruncatedMessage:
      return "the file ends at " + at + ", inside " + message;
    case SysexDefect::kNotAMessageStart:
      return found + " where " + message + " should begin with " + hexByte(p.expected);
    case SysexDefect::kWrongHeader:
      return message + ", " + found + ": the header must have " + hexByte(p.expected) + " there";
    case SysexDefect::kNoStartMessage:
      return "message 1 is not the start message: " + found + ", not " + hexByte(p.expected);
    case SysexDefect::kShortMessage:
      return message + " ends at " + at + ", shorter than the " + number(kDataMessageSize) +
             " bytes of a data message";
    case SysexDefect::kBadPayloadByte:
      return message + ", " + at + ": payload byte " + hexByte(p.found) + " is above " +
             hexByte(kLowNybble);
    case SysexDefect::kLongMessage:
      return message + " does not end after " + number(kDataMessageSize) + " bytes: " + found +
             ", not " + hexByte(p.expected);
    case SysexDefect::kNoDataMessage:
      return message + " at " + at + " is the end message, and no data message came before it";
    case SysexDefect::kTooManyBlocks:
      return message + " at " + at + " is one data message more than the " +
             number(kMaxSysexBlocks) + " the bootloader takes";
    case SysexDefect::kTrailingBytes:
      return found + " after the end message; nothing may follow it";
  }
  return "";
}

}  // namespace

std::string refusalText(const PlanProblem& problem) {
  switch (problem.defect) {
    case PlanDefect::kNone:
      return "";
    case PlanDefect::kCannotOpen:
      return "the file cannot be opened";
    case PlanDefect::kCannotRead:
      return "the file cannot be read";
    case PlanDefect::kHex:
      // The bootloader's judgements come from a file loaded whole as Intel HEX.
      if (problem.fault.startsAsHex) return loadFaultText(problem.fault);
      return "the file is neither a SysEx stream (its first byte is not " + hexByte(kSysexStart) +
             ") nor valid Intel HEX";
    case PlanDefect::kSysexStream:
      return sysexText(problem.sysex);
  }
  return "";
}

std::string refusalMessage(const std::string& file, const PlanProblem& problem) {
  PlanProblem told = problem;
  if (nameEndsIn(file, ".hex")) told.fault.startsAsHex = true;
  return "Error: cannot send \"" + file + "\": " + refusalText(told) + ".\n";
}
