// The run sequence of the converter: banner, command line, load, the checks
// against what the bootloader accepts, the output stage and the report.
#ifndef VORLANE_CLI_RUN_CONVERTER_H_
#define VORLANE_CLI_RUN_CONVERTER_H_

#include <ostream>

#include "image/firmware_image.h"

/// Exit status after a successful conversion or the usage text.
constexpr int kExitSuccess = 0;
/// Exit status after any reported error.
constexpr int kExitFailure = 1;

/// Runs the converter on the process arguments, reporting on `console`.
/// Returns the exit status.
int runConverter(int argc, const char* const* argv, std::ostream& console);

#endif  // VORLANE_CLI_RUN_CONVERTER_H_
