/*
 * Turns an argument list into an exit status: a mistake or a request for help ends here, and
 * anything else becomes a run.
 */
#include "send_cli/send_command.h"

#include "platform/exit_status.h"
#include "send_cli/send_command_line.h"

int runSender(const std::vector<std::string>& arguments, const MidiSystemOpener& openSystem,
              const std::atomic<int>& stop, SenderConsole& console,
              const std::string& lockFolder, const SleepInhibitorSource& keepAwake) {
  SendOptions options;
  std::string error;
  if (!readSendArguments(arguments, options, error)) {
    console.err << "Error: " << error << ".\n" << kSendUsage;
    return kExitUsage;
  }
  // Has to come before the run: with --help the combination of options went unchecked, so `files`
  // may be empty.
  if (options.help) {
    console.out << kSendUsage;
    return kExitSuccess;
  }
  return runSend(options, openSystem, stop, console, lockFolder, keepAwake);
}
