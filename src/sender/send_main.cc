// The vorlane-send executable: guards the standard streams, takes the
// arguments as UTF-8 text, arranges for Ctrl-C to stop a transfer between
// two messages, and hands over to the run sequence with the machine's MIDI
// system.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "midi/midi_output.h"
#include "platform/exit_status.h"
#include "platform/process_entry.h"
#include "sender/run_sender.h"

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop request is set from a handler");

/// The Ctrl-C request. The one piece of global state: a signal handler can
/// reach nothing else.
std::atomic<bool> stopRequested{false};

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  stopRequested.store(true);
  return TRUE;
}

void catchCtrlC() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

bool standardErrorIsATerminal() { return _isatty(_fileno(stderr)) != 0; }
#else
extern "C" void onInterrupt(int /*signal*/) { stopRequested.store(true); }

void catchCtrlC() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool standardErrorIsATerminal() { return isatty(STDERR_FILENO) != 0; }
#endif

/// Runs on the program's arguments, the invocation name first.
int runWithArguments(const std::vector<std::string>& arguments) {
  catchCtrlC();
  SenderConsole console{std::cout, std::cerr, standardErrorIsATerminal()};
  const std::vector<std::string> afterName(arguments.begin() + (arguments.empty() ? 0 : 1),
                                           arguments.end());
  return runSender(afterName, openMidiSystem, stopRequested, console);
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
