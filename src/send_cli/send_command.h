// vorlane-send from its command line to its exit status: the arguments read
// (a mistake told with the usage text), --help, then the run.
#ifndef VORLANE_SEND_CLI_SEND_COMMAND_H_
#define VORLANE_SEND_CLI_SEND_COMMAND_H_

#include <atomic>
#include <string>
#include <vector>

#include "sender/run_sender.h"

/// Exit status after a bad command line.
constexpr int kExitUsage = 2;

/// Runs vorlane-send on `arguments` (without the invocation name) and
/// returns the exit status; the rest as runSend() takes it.
int runSender(const std::vector<std::string>& arguments, const MidiSystemOpener& openSystem,
              const std::atomic<int>& stop, SenderConsole& console,
              const std::string& lockFolder = portLockFolder(),
              const SleepInhibitorSource& keepAwake = inhibitSleep);

#endif  // VORLANE_SEND_CLI_SEND_COMMAND_H_
