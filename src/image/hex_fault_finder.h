// Places and describes where an Intel HEX load stopped. The loader keeps no
// line count (it would slow every load); only after a failure is the text
// read again, from its start up to the record at fault, counting its lines,
// and that record is looked at closely: which character is no hex digit,
// what checksum its bytes need, whether its count or its length is wrong.
#ifndef VORLANE_IMAGE_HEX_FAULT_FINDER_H_
#define VORLANE_IMAGE_HEX_FAULT_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/firmware_image.h"
#include "image/hex_loader.h"
#include "image/load_fault.h"

class HexFaultFinder {
 public:
  /// Starts placing `stop`, what the loader said of a failed load.
  explicit HexFaultFinder(const HexStop& stop);

  /// How many bytes of the text, from its start, the finder needs to see.
  std::uint64_t wantedBytes() const;

  /// Takes the next `length` bytes of the same text, from its start, in
  /// pieces of any size. False once it has seen all it needs.
  bool feed(const char* text, std::size_t length);

  /// The fault, placed and described from what was fed.
  LoadFault fault() const;

 private:
  LoadFault recordFault(LoadFault fault) const;
  LoadFault endedEarly(LoadFault fault, std::size_t held, bool textEnded) const;
  bool countFits(std::size_t held, std::uint32_t& dataBytes) const;

  HexStop stop_;
  std::uint64_t seen_ = 0;
  std::size_t line_ = 1;
  std::uint64_t lineStart_ = 0;
  /// Last line holding text other than whitespace, before the stop.
  std::size_t lastTextLine_ = 0;
  /// The text from the stop on, at most one record and one character more.
  std::string record_;
};

/// Loads the Intel HEX file at `path` as loadHexFile does; when the load
/// fails, reads the file again to say in `fault` where and why.
bool loadHexFile(FirmwareImage& image, const std::string& path, LoadFault& fault);

/// Loads Intel HEX text as loadHexText does; when the load fails, says in
/// `fault` where and why.
bool loadHexText(FirmwareImage& image, const char* text, std::size_t length, LoadFault& fault);

#endif  // VORLANE_IMAGE_HEX_FAULT_FINDER_H_
