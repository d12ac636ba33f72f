#include "cli/run_converter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

const std::string kUsageAfterName =
    " [-r] <firmware.hex>\n"
    "  A file with appended .syx extension will be generated.\n"
    "  If the -r parameter is specified, a raw binary file (with .raw appended to the name) will "
    "be generated instead.\n"
    "  If the file exist, it will be overwritten without confirmation.\n"
    "This tool is specifically made to work with the morvik2.1 bootloader. It is NOT an universal "
    "hex to sysex converter.\n";

// A process may be started with no argument 0 at all, or (as Linux passes
// it then) an empty one: the usage line names the tool itself.
TEST(RunConverter, UsageWithoutAnInvocationNameShowsTheToolName) {
  const char* const noArguments[] = {nullptr};
  const char* const emptyName[] = {"", nullptr};
  for (const auto& [argc, argv] : {std::pair{0, noArguments}, std::pair{1, emptyName}}) {
    std::ostringstream console;
    EXPECT_EQ(runConverter(argc, argv, console), kExitSuccess);
    EXPECT_EQ(console.str(), "\n..:: vorlane v1.00 ::..\nUsage: vorlane" + kUsageAfterName);
  }
}

}  // namespace
