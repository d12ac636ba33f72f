// The vorlane-send executable: guards the standard streams, takes the
// arguments as UTF-8 text, arranges for Ctrl-C, SIGTERM and a closed
// terminal to stop a transfer between two messages (and a second one to end
// the process at once), and hands over to the run sequence with the
// machine's MIDI system.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "midi/midi_output.h"
#include "platform/exit_status.h"
#include "platform/process_entry.h"
#include "send_cli/send_command.h"

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the stop request is set from a handler");

/// The request to stop: 0, or the number of the signal that asked for it. The
/// one piece of global state: a signal handler can reach nothing else.
std::atomic<int> stopRequested{0};

/// Asks the run to stop for `signal`. A second request ends the process at
/// once with the status of the first signal (128 + its number): a port that
/// hangs while it closes, or a driver that keeps a message, cannot hold the
/// process against it.
void requestStop(int signal) {
  const int earlier = stopRequested.exchange(signal);
  if (earlier != 0) std::_Exit(kExitSignalBase + earlier);
}

#ifdef _WIN32
/// How long the handler holds off Windows after the console window closed
/// (Windows ends the process 5 s after the event), so that the transfer stops
/// between two messages and says so first: longer than a send blocks.
constexpr DWORD kCloseGraceMs = 4500;
static_assert(std::chrono::milliseconds(kCloseGraceMs) > kLongestWinMmSend,
              "the message in hand ends within the grace");

/// Ctrl-C, Ctrl-Break and the console window closing all stop the transfer
/// as Ctrl-C does, exit status 130.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  requestStop(SIGINT);
  // Returning ends the process at once after a close: wait for the run to end it.
  if (event == CTRL_CLOSE_EVENT) Sleep(kCloseGraceMs);
  return TRUE;
}

void catchStopRequests() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

bool standardErrorIsATerminal() { return _isatty(_fileno(stderr)) != 0; }

/// The width of the console window standard error shows in, 0 when not known.
std::size_t terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen)) return 0;
  return static_cast<std::size_t>(screen.srWindow.Right - screen.srWindow.Left + 1);
}
#else
extern "C" void onStopSignal(int signal) { requestStop(signal); }

/// Ctrl-C (SIGINT), SIGTERM and a closed terminal (SIGHUP) stop the transfer
/// between two messages; a second one ends the process. Calls interrupted by
/// the first are restarted, so that the run goes on to its report. A broken
/// pipe is an error of a write, not a death.
void catchStopRequests() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool standardErrorIsATerminal() { return isatty(STDERR_FILENO) != 0; }

/// The width of the terminal standard error shows on, 0 when not known.
std::size_t terminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
#endif

/// Runs on the program's arguments, the invocation name first.
int runWithArguments(const std::vector<std::string>& arguments) {
  catchStopRequests();
  SenderConsole console{std::cout, std::cerr, standardErrorIsATerminal(), terminalColumns};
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
