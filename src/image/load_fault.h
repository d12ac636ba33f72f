// Why a firmware file cannot go to the bootloader, said so that its maker
// can mend it: the first fault met in its Intel HEX text, at its line (and
// column where that helps), or the bootloader's check that the loaded image
// fails, with the address. The one table of the sentences that tell it.
#ifndef VORLANE_IMAGE_LOAD_FAULT_H_
#define VORLANE_IMAGE_LOAD_FAULT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/firmware_image.h"

/// What was wrong. `found` and `expected` hold what each kind names.
enum class LoadFaultKind {
  kNone,
  kUnreadable,         ///< the file could not be opened or read to its end
  kNoRecord,           ///< the text holds nothing but whitespace
  kNoStartMark,        ///< `found`: the byte where a record's ':' should stand
  kNotHexDigit,        ///< `found`: the byte that is no hex digit
  kRecordCutShort,     ///< a blank or line end after `found` characters; `expected` (0: unknown) needed
  kFileEndsInRecord,   ///< the text ends after `found` characters; `expected` (0: unknown) needed
  kCountDisagrees,     ///< the count says `found` data bytes; the record holds `expected`
  kChecksum,           ///< checksum `found`; the record's bytes need `expected`
  kUnknownType,        ///< record type `found`
  kShortAddressRecord, ///< address record of type `found` with `expected` data bytes
  kBeyondImage,        ///< data from `address`; below the image's end, up to `expected` (one past)
  kGluedRecord,        ///< a ':' right after a record's checksum
  kNoEndRecord,        ///< no end-of-file record; `line` is the last line holding text
  kNoData,             ///< loaded, but not one data byte
  kTooBig,             ///< loaded; data reach up to `address` (the last byte's)
  kNotFromZero,        ///< loaded; the data start at `address`
};

struct LoadFault {
  LoadFaultKind kind = LoadFaultKind::kNone;
  /// Line of the fault, from 1; 0 when no line is meant.
  std::size_t line = 0;
  /// Column (byte) in that line, from 1; 0 when the whole record is meant.
  std::size_t column = 0;
  std::uint32_t found = 0;
  std::uint32_t expected = 0;
  std::uint32_t address = 0;
  /// True when the text's first record begins with ':': the file is plainly
  /// meant as Intel HEX, whatever else is wrong with it.
  bool startsAsHex = true;
};

/// Where AVR builds put their EEPROM, fuse, lock and signature sections:
/// data at and above it never belongs in the flash.
constexpr std::uint32_t kAvrSectionsAddress = 0x810000;

/// The bootloader's judgement of a successfully loaded `image` as a fault:
/// kNone when it fits, else kNoData, kTooBig or kNotFromZero.
LoadFault bootloaderFitFault(const FirmwareImage& image);

/// The sentence for `fault`, as one clause without a capital or a full
/// stop, e.g. "line 3, column 17: 'G' is not a hex digit". Empty for kNone.
std::string loadFaultText(const LoadFault& fault);

#endif  // VORLANE_IMAGE_LOAD_FAULT_H_
