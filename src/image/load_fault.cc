/*
 * Turns a LoadFault into the sentence a firmware's maker reads, and a loaded image's failed
 * bootloader check into a LoadFault. loadFaultText picks the sentence by the fault's kind, and the
 * kind alone decides what the found, expected and address fields mean, so whoever fills a fault
 * and the case that words it must agree on them. Faults tied to a spot in the text get their line
 * and column in front through place; those of the whole file or the loaded image do not. The
 * helpers only build strings and share no changing state.
 */
#include "image/load_fault.h"

#include <array>

#include "image/hex_field.h"
#include "image/hex_loader.h"

namespace {


/// An AVR build's sections above the flash, each at its own 64 KiB address.
struct AvrSection {
  std::uint32_t address;
  const char* name;
};
// Each section owns the half-open range from its address up to address + kAvrSectionSpan, so the
// four lie end to end: EEPROM from 0x810000, fuse from 0x820000, and so on up to 0x84FFFF.
constexpr std::uint32_t kAvrSectionSpan = 0x10000;
constexpr std::array<AvrSection, 4> kAvrSections = {{
    {kAvrSectionsAddress, "EEPROM"},
    {kAvrSectionsAddress + kAvrSectionSpan, "fuse"},
    {kAvrSectionsAddress + 2 * kAvrSectionSpan, "lock"},
    {kAvrSectionsAddress + 3 * kAvrSectionSpan, "signature"},
}};
constexpr const char* kLeaveAvrSectionsOut = "avr-objcopy -R .eeprom -R .fuse -R .lock -R .signature";

/// A printable character is shown as itself in quotes.
constexpr std::uint32_t kFirstPrintable = 0x21;
// The range starts after the space (0x20), which would be hard to see between quotes, and ends
// before DEL (0x7F); both are told as byte values instead.
constexpr std::uint32_t kLastPrintable = 0x7E;

std::string number(std::uint64_t value) { return std::to_string(value); }

/// A byte as "0x8F".
std::string hexByte(std::uint32_t byte) {
  return "0x" + hexDigits(byte, kDigitsPerByte, HexLetters::kUpper);
}

/// An address as "0x3E000": no leading zeros.
std::string hexAddress(std::uint32_t address) {
  // Starts at one digit so that address 0 gives "0x0". For 0x3E000 the loop stops at 5 digits, as
  // shifting by 20 bits leaves nothing. The bound of 8 digits is tested first, because shifting a
  // 32-bit value by 32 is undefined.
  std::size_t digits = 1;
  constexpr unsigned kDigitBits = 4;
  while (digits < 2 * sizeof(address) && (address >> (kDigitBits * digits)) != 0) ++digits;
  return "0x" + hexDigits(address, digits, HexLetters::kUpper);
}

/// A byte found in the text: "'G'" when printable, else "byte 0x1A".
std::string character(std::uint32_t byte) {
  if (byte >= kFirstPrintable && byte <= kLastPrintable) {
    return std::string("'") + static_cast<char>(byte) + "'";
  }
  return "byte " + hexByte(byte);
}

// A column of 0 means the whole record, so only the line is told.
std::string place(const LoadFault& fault) {
  std::string text = "line " + number(fault.line);
  if (fault.column > 0) text += ", column " + number(fault.column);
  return text + ": ";
}

std::string plural(std::uint64_t count, const std::string& unit) {
  return number(count) + " " + unit + (count == 1 ? "" : "s");
}

/// The count whose record is `chars` characters long.
std::uint32_t countFor(std::uint32_t chars) {
  // Needs `chars` of at least kEmptyRecordChars, or the unsigned subtraction wraps; callers
  // therefore handle an expected length of 0 first. A record 32 characters longer than an empty
  // one has 32 / 2 = 16 data bytes.
  return static_cast<std::uint32_t>((chars - kEmptyRecordChars) / kDigitsPerByte);
}

std::string typeText(std::uint32_t type) {
  const std::string digits = hexDigits(type, kDigitsPerByte, HexLetters::kUpper);
  if (type == kStartSegmentAddress || type == kStartLinearAddress) {
    return "record type " + digits + " (start " +
           (type == kStartSegmentAddress ? "segment" : "linear") +
           " address) is not taken, only 00, 01, 02 and 04: the bootloader always starts the "
           "firmware at 0, so leave the start address out";
  }
  return "record type " + digits + " is none the bootloader takes, only 00, 01, 02 and 04";
}

// Goes from the most specific case to the least: a known AVR section, anything else from
// kAvrSectionsAddress up, data that cross the flash's end, then data wholly past it.
std::string beyondImageText(const LoadFault& fault) {
  for (const AvrSection& section : kAvrSections) {
    if (fault.address >= section.address && fault.address < section.address + kAvrSectionSpan) {
      return "data at address " + hexAddress(fault.address) +
             ", far beyond the 256 KiB flash, are an AVR build's " + section.name +
             " section: make the HEX file without it (" + kLeaveAvrSectionsOut + ")";
    }
  }
  // Reached only from 0x850000 up, past the last named section, so the sentence can name no single
  // one.
  if (fault.address >= kAvrSectionsAddress) {
    return "data at address " + hexAddress(fault.address) +
           ", far beyond the 256 KiB flash: an AVR build puts its EEPROM, fuse, lock and "
           "signature sections at " +
           hexAddress(kAvrSectionsAddress) + " and up; make the HEX file without them (" +
           kLeaveAvrSectionsOut + ")";
  }
  const std::string flashEnd = "the 256 KiB flash, which ends at " + hexAddress(kImageCapacity - 1);
  // The data start inside the flash and run over its end. `expected` is one past their last byte,
  // hence the 1 taken off: an address of 0x3FFF8 with 0x40008 expected reads "from address 0x3FFF8
  // to 0x40007".
  if (fault.address < kImageCapacity) {
    return "data from address " + hexAddress(fault.address) + " to " +
           hexAddress(fault.expected - 1) + " reach beyond " + flashEnd;
  }
  return "data at address " + hexAddress(fault.address) + " lie beyond " + flashEnd;
}

std::string fileEndsText(const LoadFault& fault) {
  // An expected length of 0 means the count is unknown, so there is nothing to pass to countFor.
  if (fault.expected == 0) {
    return "the file ends inside a record, after " + plural(fault.found, "character");
  }
  return "the file ends inside a record, after " + number(fault.found) + " of the " +
         number(fault.expected) + " characters its count " + hexByte(countFor(fault.expected)) +
         " needs";
}

}  // namespace

LoadFault bootloaderFitFault(const FirmwareImage& image) {
  LoadFault fault;
  // A fitting image leaves the fault as constructed, with kind kNone. Line and column stay 0
  // throughout, since these faults concern the image rather than a place in the text.
  switch (bootloaderFit(image)) {
    case BootloaderFit::kFits:
      break;
    case BootloaderFit::kEmpty:
      fault.kind = LoadFaultKind::kNoData;
      break;
    case BootloaderFit::kTooBig:
      fault.kind = LoadFaultKind::kTooBig;
      fault.address = image.byteTotal - 1;
      break;
    case BootloaderFit::kNotFromZero:
      fault.kind = LoadFaultKind::kNotFromZero;
      fault.address = image.lowestAddress;
      break;
  }
  return fault;
}

std::string loadFaultText(const LoadFault& fault) {
  switch (fault.kind) {
    case LoadFaultKind::kNone:
      return "";
    case LoadFaultKind::kUnreadable:
      return "the file cannot be read";
    case LoadFaultKind::kNoRecord:
      return "the file holds no Intel HEX record";
    case LoadFaultKind::kNoStartMark:
      return place(fault) + "a record must begin with ':', not " + character(fault.found);
    case LoadFaultKind::kNotHexDigit:
      return place(fault) + character(fault.found) + " is not a hex digit";
    case LoadFaultKind::kRecordCutShort:
      // Must come before the sentence with the count: countFor would wrap on 0.
      if (fault.expected == 0) {
        return place(fault) + "the record stops after " + plural(fault.found, "character") +
               ", before its count";
      }
      return place(fault) + "the record stops after " + plural(fault.found, "character") +
             ", but its count " + hexByte(countFor(fault.expected)) + " needs " +
             number(fault.expected);
    case LoadFaultKind::kFileEndsInRecord:
      return place(fault) + fileEndsText(fault);
    // Here both fields are numbers of data bytes: 16 found and 15 expected read as count 0x10
    // saying 16 data bytes while the record holds 15.
    case LoadFaultKind::kCountDisagrees:
      return place(fault) + "the count " + hexByte(fault.found) + " says " +
             plural(fault.found, "data byte") + ", but the record holds " +
             number(fault.expected) + " (its checksum fits a count of " +
             hexByte(fault.expected) + ")";
    case LoadFaultKind::kChecksum:
      return place(fault) + "the checksum is " + hexByte(fault.found) +
             ", but the record's bytes need " + hexByte(fault.expected);
    case LoadFaultKind::kUnknownType:
      return place(fault) + typeText(fault.found);
    case LoadFaultKind::kShortAddressRecord:
      return place(fault) + "an extended " +
             (fault.found == kExtendedSegmentAddress ? "segment" : "linear") +
             " address record (type " + hexDigits(fault.found, kDigitsPerByte, HexLetters::kUpper) +
             ") needs 2 data bytes, not " + number(fault.expected);
    case LoadFaultKind::kBeyondImage:
      return place(fault) + beyondImageText(fault);
    case LoadFaultKind::kGluedRecord:
      return place(fault) +
             "a record begins right after the previous record's checksum: put a line break "
             "between them";
    // `line` is the last line holding text, not where a fault stands, so it is worded into the
    // sentence instead of going through place.
    case LoadFaultKind::kNoEndRecord:
      return "the file ends after line " + number(fault.line) +
             " without an end-of-file record (:00000001FF)";
    case LoadFaultKind::kNoData:
      return "the Intel HEX file holds no data";
    case LoadFaultKind::kTooBig:
      return "the data reach address " + hexAddress(fault.address) +
             ", past the bootloader's limit: the firmware may fill addresses 0 to " +
             hexAddress(kMaxDataSize - 1) + " (" + number(kMaxDataSize) + " bytes)";
    case LoadFaultKind::kNotFromZero:
      return "the data start at address " + hexAddress(fault.address) + " (" +
             number(fault.address) + "), not at 0";
  }
  // Each enumerator returns above, so this serves only a value outside the enumeration. Having no
  // default case lets compilers warn when a new kind lacks its sentence.
  return "";
}
