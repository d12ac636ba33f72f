#include "sender/port_wait.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/exit_status.h"
#include "sender/send_report.h"
#include "sender/sender_console.h"
#include "transfer/outcome_text.h"

namespace {

/// How long a port that has just appeared must stand, with no change the
/// watch reports, before it is used.
constexpr std::chrono::milliseconds kPortSettleTime(500);
/// How often the ports are listed again while waiting, whatever the watch
/// says: an announcement it missed does not make the wait endless.
constexpr std::chrono::milliseconds kRelistInterval(2000);

/// Whether a port of `identity` is among `ports`.
bool listed(const std::vector<MidiPortInfo>& ports, const std::string& identity) {
  return std::any_of(ports.begin(), ports.end(),
                     [&](const MidiPortInfo& port) { return port.identity() == identity; });
}

/// A port that matches --port while it settles: what it is, and since when
/// it has stood with no change.
struct SettlingPort {
  std::string identity;
  std::string shownName;
  PortWatch::Clock::time_point since;
};

/// Waits for a port matching --port to appear and to stand kPortSettleTime
/// with no change the watch reports (--wait). False, with `status` the exit
/// status, when the wait ends without one.
bool waitForPort(const SendOptions& options, const MidiSystemOpener& openSystem,
                 const std::atomic<int>& stop, std::ostream& err, ChosenPort& chosen, int& status) {
  using Clock = PortWatch::Clock;
  const std::string wanted = "a MIDI port matching \"" + options.port + "\"";
  std::unique_ptr<PortWatch> watch = chosen.system->watchPorts();
  const Clock::time_point until = options.waitSeconds
                                      ? Clock::now() + std::chrono::seconds(*options.waitSeconds)
                                      : Clock::time_point::max();
  err << "Waiting for " << wanted << " (put the device into its bootloader; Ctrl-C stops)...\n"
      << std::flush;
  std::optional<SettlingPort> settling;
  // Listed again once the watch has begun: a port that appeared in between is not missed.
  PortWatchEnd end = PortWatchEnd::kChanged;
  Clock::time_point nextListing = Clock::now();
  while (end != PortWatchEnd::kStopped) {
    const Clock::time_point now = Clock::now();
    const bool settled = settling && now >= settling->since + kPortSettleTime;
    if (end == PortWatchEnd::kChanged || end == PortWatchEnd::kLookAgain || settled ||
        now >= nextListing) {
      const bool found = chosen.chooseAfresh(openSystem, options.port);
      nextListing = now + kRelistInterval;
      if (chosen.problem == PortChoiceProblem::kSeveralMatches) {
        reportPortProblem(chosen.problem, options.port, options.wait, *chosen.system, err);
        status = kExitFailure;
        return false;
      }
      if (found && settling && chosen.port().identity() == settling->identity) {
        if (settled && end != PortWatchEnd::kChanged) return true;
        // A change the watch reported: the port must stand its whole time again.
        if (end == PortWatchEnd::kChanged) settling->since = now;
      } else {
        if (settling && !listed(chosen.system->outputs(), settling->identity)) {
          err << "The MIDI port \"" << settling->shownName
              << "\" went away again before it settled; still waiting...\n"
              << std::flush;
        }
        settling.reset();
        if (found) settling = SettlingPort{chosen.port().identity(), shownName(chosen.port()), now};
      }
      // Closed at once when it lists no port to use: its clients must not
      // outlive a MIDI server that goes (closing one of a server restarted
      // since crashes JACK's library).
      if (!found) chosen.system.reset();
    }
    if (options.waitSeconds && now >= until) break;
    Clock::time_point wake = std::min(until, nextListing);
    if (settling) wake = std::min(wake, settling->since + kPortSettleTime);
    end = watch->waitForChange(wake, stop);
    // A watch that can hear nothing more: the ports are looked at on a timer.
    if (end == PortWatchEnd::kFailed) watch = pollingPortWatch();
  }
  if (const int signal = stop.load(); signal != 0) {
    err << "Stopped while waiting for " << wanted << ". " << kNothingSent;
    status = kExitSignalBase + signal;
    return false;
  }
  err << "Error: no MIDI output port matching \"" << options.port << "\" appeared within "
      << options.waitSeconds.value_or(0) << " s. " << kNothingSent;
  status = kExitFailure;
  return false;
}

}  // namespace

bool ChosenPort::chooseAfresh(const MidiSystemOpener& openSystem, const std::string& wanted) {
  system = openSystem();
  return choosePort(system->outputs(), wanted, index, problem);
}

bool findPort(const SendOptions& options, const MidiSystemOpener& openSystem,
              const std::atomic<int>& stop, std::ostream& err, ChosenPort& chosen, int& status) {
  if (chosen.chooseAfresh(openSystem, options.port)) return true;
  if (options.wait && chosen.problem != PortChoiceProblem::kSeveralMatches) {
    return waitForPort(options, openSystem, stop, err, chosen, status);
  }
  reportPortProblem(chosen.problem, options.port, options.wait, *chosen.system, err);
  status = kExitFailure;
  return false;
}
