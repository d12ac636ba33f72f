// The converter's command line: `vorlane [-r] <firmware.hex>`, its usage
// text, its warnings about unknown arguments, and the conversion it asks for,
// written to a file beside the input.
#ifndef VORLANE_CLI_COMMAND_LINE_H_
#define VORLANE_CLI_COMMAND_LINE_H_

#include <ostream>
#include <string>
#include <vector>

/// Runs the converter on the process arguments (the invocation name first,
/// which the usage text shows; none at all, or an empty one, shows the
/// tool's name), reporting on `console`. Returns the exit status.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& console);

#endif  // VORLANE_CLI_COMMAND_LINE_H_
