/*
 * Puts into words why a file cannot be sent and what to do about it. refusalText gives the reason
 * and refusalRemedy the next step; both switch on the same PlanDefect and hand SysEx, HEX and
 * system errors to helpers of their own. refusalMessage joins the two into the finished error.
 * Reasons are clauses without a full stop, so that callers can build them into a sentence, while
 * remedies are whole sentences, or empty when there is no advice.
 */
#include "transfer/refusal_text.h"

#include <cerrno>
#include <system_error>

#include "image/firmware_image.h"
#include "image/hex_field.h"
#include "image/load_fault.h"
#include "sysex/sysex_reader.h"
#include "sysex/sysex_stream.h"

namespace {

/// A byte as "0x8F".
std::string hexByte(std::uint8_t byte) {
  return "0x" + hexDigits(byte, kDigitsPerByte, HexLetters::kUpper);
}

std::string number(std::size_t value) { return std::to_string(value); }

// Which fields of `p` count depends on the defect; the three fragments are built up front and used
// only where they apply. For example, message 3, offset 528, found 0x00 and expected 0xF0 under
// kNotAMessageStart read "byte offset 528 holds 0x00 where message 3 should begin with 0xF0".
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
    // The size named is 520 bytes: 8 for the start byte, header and end byte, and 512 of payload.
    case SysexDefect::kShortMessage:
      return message + " ends at " + at + ", shorter than the " + number(kDataMessageSize) +
             " bytes of a data message";
    // A payload byte carries one nybble, so 0x0F is the largest allowed and 0x10 is already
    // refused.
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

/// The next step for a file that is damaged or is not for this bootloader.
constexpr const char* kConvertAgain =
    "Use the firmware made for this device: convert its Intel HEX file again with vorlane.";
/// The next step for a .syx that stops early.
constexpr const char* kCutShort = "It was cut short: download it or convert it again.";

// Groups the defects by what the user can do, so several that sysexText tells apart share one
// remedy.
std::string sysexRemedy(const SysexProblem& p) {
  switch (p.defect) {
    case SysexDefect::kNone:
      return "";
    case SysexDefect::kEmpty:
      return "Download it or convert it again.";
    case SysexDefect::kMissingEndMessage:
    case SysexDefect::kTruncatedMessage:
      return kCutShort;
    case SysexDefect::kWrongHeader:
      // The header's first byte is the maker's ID.
      if (p.expected == kSysexHeader.front()) {
        // The expected value alone shows that the first header byte was the wrong one, because
        // 0x7D occurs nowhere else in kSysexHeader. A header that repeated its first byte would
        // break this test.
        return "This .syx is for another device (maker ID " + hexByte(p.found) +
               "), not for the morvik2.1 bootloader (" + hexByte(p.expected) + "). " +
               kConvertAgain;
      }
      // The mismatch lies in one of the five later header bytes, so `found` is no maker ID and is
      // left out of the advice.
      return "This .syx is for another device or another bootloader. " + std::string(kConvertAgain);
    case SysexDefect::kTooManyBlocks:
      return "The firmware is bigger than the device's flash: it is for another device. " +
             std::string(kConvertAgain);
    case SysexDefect::kNotAMessageStart:
    case SysexDefect::kNoStartMessage:
    case SysexDefect::kShortMessage:
    case SysexDefect::kBadPayloadByte:
    case SysexDefect::kLongMessage:
    case SysexDefect::kNoDataMessage:
    case SysexDefect::kTrailingBytes:
      return "The file is damaged, or is not a firmware for this bootloader. " +
             std::string(kConvertAgain);
  }
  return "";
}

// refusalRemedy comes here only when the file counts as HEX. A new LoadFaultKind belongs in the
// group whose next step fits it; kUnreadable gets no advice.
std::string hexRemedy(const LoadFault& fault) {
  switch (fault.kind) {
    case LoadFaultKind::kNone:
    case LoadFaultKind::kUnreadable:
      return "";
    case LoadFaultKind::kNoData:
      return "It holds no firmware: build the firmware again, or choose its HEX file.";
    case LoadFaultKind::kTooBig:
      return "The firmware is bigger than the device's flash: it is built for another device. "
             "Build it for this one.";
    case LoadFaultKind::kNotFromZero:
      return "The firmware must start at address 0, where the bootloader puts it. This one was "
             "built for another bootloader, or linked to run above one: build it to start at 0.";
    // These two kinds suggest that the end of the file was lost, so the advice is to fetch or
    // build it again, not that it is the wrong file.
    case LoadFaultKind::kFileEndsInRecord:
    case LoadFaultKind::kNoEndRecord:
      return "It was cut short: download it or build it again.";
    case LoadFaultKind::kNoRecord:
      return "It holds no firmware: download it or build it again.";
    case LoadFaultKind::kNoStartMark:
    case LoadFaultKind::kNotHexDigit:
    case LoadFaultKind::kRecordCutShort:
    case LoadFaultKind::kCountDisagrees:
    case LoadFaultKind::kChecksum:
    case LoadFaultKind::kUnknownType:
    case LoadFaultKind::kShortAddressRecord:
    case LoadFaultKind::kBeyondImage:
    case LoadFaultKind::kGluedRecord:
      return "The file is damaged, or is not the firmware's Intel HEX file: build it or "
             "download it again.";
  }
  return "";
}

/// What to do about a file the system would not open or read.
std::string systemRemedy(int systemError) {
  // The codes are errno values. Any other code gives an empty string, and refusalMessage then
  // leaves out the advice line.
  switch (systemError) {
    case ENOENT:
      return "Check the file's name and folder.";
    case EACCES:
    case EPERM:
      return "Make the file readable for yourself, or copy it to a folder of your own.";
    default:
      return "";
  }
}

/// " (the system's reason)", or nothing when the system gave none.
std::string systemReason(int systemError) {
  // Without this test a code of 0 would be worded too, as the generic category has a text for 0
  // that tells of no error.
  if (systemError == 0) return "";
  return " (" + std::generic_category().message(systemError) + ")";
}

}  // namespace

// The branches must match those of refusalText, so that the advice fits the reason given.
std::string refusalRemedy(const PlanProblem& problem) {
  switch (problem.defect) {
    case PlanDefect::kNone:
      return "";
    case PlanDefect::kCannotOpen:
    case PlanDefect::kCannotRead:
      return systemRemedy(problem.systemError);
    case PlanDefect::kHex:
      // Advice on a particular HEX fault helps only if the file was meant as HEX; otherwise the
      // user is told which kinds of file to choose.
      if (problem.fault.startsAsHex) return hexRemedy(problem.fault);
      return "Choose the firmware's Intel HEX file, or the .syx vorlane made from it.";
    case PlanDefect::kSysexStream:
      return sysexRemedy(problem.sysex);
  }
  return "";
}

// Also used by hexBesideRefusal, which goes on with a semicolon after it, so the text must not end
// in a full stop or a line break.
std::string refusalText(const PlanProblem& problem) {
  switch (problem.defect) {
    case PlanDefect::kNone:
      return "";
    case PlanDefect::kCannotOpen:
      return "the file cannot be opened" + systemReason(problem.systemError);
    case PlanDefect::kCannotRead:
      return "the file cannot be read" + systemReason(problem.systemError);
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
  // The name shows that HEX was meant, even if the content does not look like it: the user then
  // reads the exact fault instead of "neither a SysEx stream nor valid Intel HEX". The flag is
  // read only for kHex, so setting it for other defects changes nothing.
  if (nameEndsIn(file, ".hex")) told.fault.startsAsHex = true;
  // Reason and remedy are both made from `told`, not `problem`; mixing the two could pair an exact
  // HEX fault with the advice to choose another file.
  const std::string remedy = refusalRemedy(told);
  // One line when there is no remedy, otherwise two, each with its line end.
  return "Error: cannot send \"" + file + "\": " + refusalText(told) + ".\n" +
         (remedy.empty() ? "" : remedy + "\n");
}
