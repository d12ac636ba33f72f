// The run sequence of the converter: banner, command line, load, the checks
// against what the bootloader accepts, the output stage and the report.
#ifndef VORLANE_CLI_RUN_CONVERTER_H_
#define VORLANE_CLI_RUN_CONVERTER_H_

#include <ostream>
#include <string>

#include "image/firmware_image.h"
#include "platform/exit_status.h"

/// Runs the converter on the process arguments, reporting on `console`.
/// Returns the exit status.
int runConverter(int argc, const char* const* argv, std::ostream& console);

/// Name of the output file: `inputPath` with ".raw" or ".syx" appended.
std::string outputPathFor(const std::string& inputPath, bool rawOutput);

#endif  // VORLANE_CLI_RUN_CONVERTER_H_
