// The vorlane executable: hands the command line to the converter's.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/exit_status.h"
#include "platform/process_entry.h"

namespace {

/// Runs on the program's arguments, the invocation name first.
int runWithArguments(const std::vector<std::string>& arguments) {
  return runCommandLine(arguments, std::cout);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return enterProgram(argc, argv, runWithArguments, kExitSuccess, kExitFailure);
}
#else
int main(int argc, char** argv) {
  return enterProgram(argc, argv, runWithArguments, kExitSuccess, kExitFailure);
}
#endif
