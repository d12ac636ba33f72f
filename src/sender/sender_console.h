// Where vorlane-send talks to the user, and the exit status a signal gives.
#ifndef VORLANE_SENDER_SENDER_CONSOLE_H_
#define VORLANE_SENDER_SENDER_CONSOLE_H_

#include <cstddef>
#include <functional>
#include <ostream>

/// Exit status after a signal stopped a transfer is this plus the signal's
/// number, as shells report it (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
constexpr int kExitSignalBase = 128;

/// Where vorlane-send talks to the user.
struct SenderConsole {
  /// The report, the port list and the summary.
  std::ostream& out;
  /// Errors, the usage text after a bad command line, and the progress line.
  std::ostream& err;
  /// Whether `err` is a terminal: the progress line, and the warning that the
  /// machine is not kept awake, are shown there only.
  bool showProgress = false;
  /// The terminal's width in characters as it is now, 0 when not known; the
  /// progress line stays narrower. Empty: not known.
  std::function<std::size_t()> terminalColumns;
};

#endif  // VORLANE_SENDER_SENDER_CONSOLE_H_
