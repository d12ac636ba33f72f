// The converter's command line: `vorlane [-r] <firmware.hex>`, its usage
// text, its warnings about unknown arguments, and the conversion it asks for,
// written to a file beside the input.
#ifndef VORLANE_CLI_COMMAND_LINE_H_
#define VORLANE_CLI_COMMAND_LINE_H_

#include <ostream>

/// Runs the converter on the process arguments, reporting on `console`.
/// Returns the exit status.
int runCommandLine(int argc, const char* const* argv, std::ostream& console);

#endif  // VORLANE_CLI_COMMAND_LINE_H_
