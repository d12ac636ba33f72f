#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "test_support.h"

namespace {

// A process may be started with no argument 0 at all, or (as Linux passes
// it then) an empty one: the usage line names the tool itself.
TEST(CommandLine, UsageWithoutAnInvocationNameShowsTheToolName) {
  const std::vector<std::string> noArguments;
  const std::vector<std::string> emptyName{""};
  for (const std::vector<std::string>& arguments : {noArguments, emptyName}) {
    std::ostringstream console;
    EXPECT_EQ(runCommandLine(arguments, console), kExitSuccess);
    EXPECT_EQ(console.str(),
              "\n..:: vorlane v1.00 ::..\nUsage: vorlane" + test_support::kUsageAfterName);
  }
}

}  // namespace
