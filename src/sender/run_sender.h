// The run sequence of vorlane-send: the command line, the file checks, the
// choice of port, the report before sending, the paced transfer with its
// progress line, and the summary or the reason it stopped.
#ifndef VORLANE_SENDER_RUN_SENDER_H_
#define VORLANE_SENDER_RUN_SENDER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "midi/midi_output.h"
#include "sender/port_lock.h"
#include "sender/sleep_inhibitor.h"

/// Exit status after a bad command line.
constexpr int kExitUsage = 2;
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

/// Opens the machine's MIDI system; called only once the ports are needed.
using MidiSystemOpener = std::function<std::unique_ptr<MidiSystem>()>;

/// Runs vorlane-send on `arguments` (without the invocation name) and
/// returns the exit status. `stop` is the request to stop: 0 while the run may
/// go on, else the number of the signal that asks it to stop. No port is looked
/// for before the file has passed every check, and none for a dry run. The
/// lock that keeps a second vorlane-send off the port is taken in `lockFolder`.
/// `keepAwake` keeps the machine awake from the transfer's first message to
/// its verdict, and lets go on every end.
int runSender(const std::vector<std::string>& arguments, const MidiSystemOpener& openSystem,
              const std::atomic<int>& stop, SenderConsole& console,
              const std::string& lockFolder = portLockFolder(),
              const SleepInhibitorSource& keepAwake = inhibitSleep);

#endif  // VORLANE_SENDER_RUN_SENDER_H_
