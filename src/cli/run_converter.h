// The run sequence of the converter: banner, command line, load, the checks
// against what the bootloader accepts, the output stage and the report.
#ifndef VORLANE_CLI_RUN_CONVERTER_H_
#define VORLANE_CLI_RUN_CONVERTER_H_

#include <functional>
#include <ostream>
#include <string>

#include "image/firmware_image.h"
#include "platform/exit_status.h"

/// Runs the converter on the process arguments, reporting on `console`.
/// Returns the exit status.
int runConverter(int argc, const char* const* argv, std::ostream& console);

/// Loads the input named `path` into the fresh `image`; true when the load
/// succeeded, as `FirmwareImage::loadHexFile` answers.
using InputLoader = std::function<bool(const std::string& path, FirmwareImage& image)>;

/// Runs the converter as above with `load` in place of reading the input
/// file: for a caller that has streamed the file through a HexLoader itself.
int runConverter(int argc, const char* const* argv, std::ostream& console, const InputLoader& load);

/// Name of the output file: `inputPath` with ".raw" or ".syx" appended.
std::string outputPathFor(const std::string& inputPath, bool rawOutput);

#endif  // VORLANE_CLI_RUN_CONVERTER_H_
