#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/exit_status.h"
#include "test_support.h"

namespace {

// A process may be started with no argument 0 at all, or (as Linux passes
// it then) an empty one: the usage line names the tool itself.
TEST(CommandLine, UsageWithoutAnInvocationNameShowsTheToolName) {
  const char* const noArguments[] = {nullptr};
  const char* const emptyName[] = {"", nullptr};
  for (const auto& [argc, argv] : {std::pair{0, noArguments}, std::pair{1, emptyName}}) {
    std::ostringstream console;
    EXPECT_EQ(runCommandLine(argc, argv, console), kExitSuccess);
    EXPECT_EQ(console.str(),
              "\n..:: vorlane v1.00 ::..\nUsage: vorlane" + test_support::kUsageAfterName);
  }
}

}  // namespace
