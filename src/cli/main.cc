// The vorlane executable: hands the command line to the run sequence.
#include <iostream>
#include <string>
#include <vector>

#include "cli/run_converter.h"
#include "platform/process_entry.h"

namespace {

int runWithArguments(const std::vector<std::string>& arguments) {
  const Utf8Console console;
  const std::vector<const char*> argv = argumentPointers(arguments);
  int status = runConverter(static_cast<int>(arguments.size()), argv.data(), std::cout);
  // Like coreutils: a report that could not be written is a failure too.
  std::cout.flush();
  if (!std::cout && status == kExitSuccess) status = kExitFailure;
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (!guardStandardStreams()) return kExitFailure;
  return runWithArguments(programArguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  if (!guardStandardStreams()) return kExitFailure;
  return runWithArguments(programArguments(argc, argv));
}
#endif
