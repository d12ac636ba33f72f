#include "cli/command_line.h"

#include <string>

#include "cli/output_file.h"
#include "converter/converter.h"
#include "platform/exit_status.h"

namespace {

constexpr const char* kDefaultProgramName = "vorlane";
constexpr const char* kRawOption = "-r";

void printUsage(const char* programName, std::ostream& console) {
  console << "Usage: " << programName << " [-r] <firmware.hex>\n"
          << "  A file with appended .syx extension will be generated.\n"
          << "  If the -r parameter is specified, a raw binary file (with .raw appended to the "
             "name) will be generated instead.\n"
          << "  If the file exist, it will be overwritten without confirmation.\n"
          << "This tool is specifically made to work with the morvik2.1 bootloader. "
          << "It is NOT an universal hex to sysex converter.\n";
}

/// The last argument is the input path; each earlier one is "-r" or warned about.
ConversionRequest readArguments(int argc, const char* const* argv, std::ostream& console) {
  ConversionRequest request;
  for (int index = 1; index < argc - 1; ++index) {
    const std::string argument = argv[index];
    if (argument == kRawOption) {
      request.form = OutputForm::kRaw;
    } else {
      console << "\n* Unknown argument: \"" << argument << "\"";
    }
  }
  request.inputName = argv[argc - 1];
  return request;
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, std::ostream& console) {
  writeBanner(console);
  if (argc < 2) {
    const bool hasName = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
    printUsage(hasName ? argv[0] : kDefaultProgramName, console);
    return kExitSuccess;
  }
  const ConversionRequest request = readArguments(argc, argv, console);
  OutputFile output;
  return convert(request, output, console);
}
