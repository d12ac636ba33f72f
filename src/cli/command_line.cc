/*
 * Turns an argument list into one conversion. The banner goes out first; with nothing after the
 * program name, the usage text follows and the run counts as a success. Otherwise the arguments
 * become a ConversionRequest, which convert runs against an OutputFile, and its result is the exit
 * status.
 */
#include "cli/command_line.h"

#include <string>

#include "cli/output_file.h"
#include "converter/converter.h"
#include "platform/exit_status.h"

namespace {

constexpr const char* kDefaultProgramName = "vorlane";
constexpr const char* kRawOption = "-r";

void printUsage(const std::string& programName, std::ostream& console) {
  console << "Usage: " << programName << " [-r] <firmware.hex>\n"
          << "  A file with appended .syx extension will be generated.\n"
          << "  If the -r parameter is specified, a raw binary file (with .raw appended to the "
             "name) will be generated instead.\n"
          << "  If the file exist, it will be overwritten without confirmation.\n"
          << "This tool is specifically made to work with the morvik2.1 bootloader. "
          << "It is NOT an universal hex to sysex converter.\n";
}

/// The last argument is the input path; each earlier one is "-r" or warned about.
ConversionRequest readArguments(const std::vector<std::string>& arguments,
                                std::ostream& console) {
  ConversionRequest request;
  // The bound leaves out the last argument, so it is never read as an option: "vorlane -r" alone
  // converts a file named "-r" to SysEx.
  for (std::size_t index = 1; index + 1 < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == kRawOption) {
      request.form = OutputForm::kRaw;
    } else {
      console << "\n* Unknown argument: \"" << argument << "\"";
    }
  }
  request.inputName = arguments.back();
  return request;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& console) {
  writeBanner(console);
  if (arguments.size() < 2) {
    // Emptiness is tested first because front() on an empty vector is undefined.
    const bool hasName = !arguments.empty() && !arguments.front().empty();
    printUsage(hasName ? arguments.front() : kDefaultProgramName, console);
    return kExitSuccess;
  }
  const ConversionRequest request = readArguments(arguments, console);
  OutputFile output;
  return convert(request, output, console);
}
