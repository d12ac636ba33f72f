// The output stage: names the output file after the input, writes the raw
// image or the bootloader's SysEx stream into it, and reports the result.
#ifndef VORLANE_CLI_OUTPUT_FILE_H_
#define VORLANE_CLI_OUTPUT_FILE_H_

#include <ostream>
#include <string>

#include "image/firmware_image.h"

/// Writes the image bytes at addresses 0 to `byteTotal` - 1 to `out`.
/// The caller checks `out`'s state.
void writeRawImage(std::ostream& out, const FirmwareImage& image);

/// Writes the output file for an accepted `image` and reports on `console`.
/// True when the whole file was written and closed; a partly written regular
/// file is removed.
bool writeOutputFile(const FirmwareImage& image, const std::string& inputPath, bool rawOutput,
                     std::ostream& console);

#endif  // VORLANE_CLI_OUTPUT_FILE_H_
