// The vorlane-send executable: takes the argument vector, arranges for
// Ctrl-C to stop a transfer between two messages, and hands over to the run
// sequence with the machine's MIDI system.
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

/// The program's arguments after its invocation name, taken in this one place.
std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
  catchCtrlC();
  SenderConsole console{std::cout, std::cerr, standardErrorIsATerminal()};
  const int status =
      runSender(programArguments(argc, argv), openMidiSystem, stopRequested, console);
  std::cout.flush();
  return status;
}
