// Watching the machine's MIDI output ports come and go: what `vorlane-send
// --wait` waits on while the port it names is not there yet. A MIDI system
// that announces its changes (the ALSA sequencer, a JACK server) wakes the
// watch at once; elsewhere (Windows) the watch looks again at an interval.
#ifndef VORLANE_MIDI_PORT_WATCH_H_
#define VORLANE_MIDI_PORT_WATCH_H_

#include <atomic>
#include <chrono>
#include <memory>

/// How a wait on a port watch ended.
enum class PortWatchEnd {
  kChanged,    ///< the system announced a change: the caller lists the ports again
  kLookAgain,  ///< nothing heard, a timer's turn (a system that announces nothing):
               ///< the caller lists the ports again
  kDeadline,  ///< the time the caller gave passed first
  kStopped,   ///< the stop request came first
  kFailed,    ///< the watch can hear nothing more: the caller looks on a timer instead
};

class PortWatch {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~PortWatch() = default;
  /// Waits until the machine's output ports may have changed since the watch
  /// began or since this last returned kChanged or kLookAgain, until `until`
  /// passes, or until `stop` is no longer 0, whichever comes first, and says
  /// which.
  virtual PortWatchEnd waitForChange(Clock::time_point until, const std::atomic<int>& stop) = 0;
};

/// How often a watch on a system that announces nothing looks again.
constexpr std::chrono::milliseconds kPortPollInterval(250);
/// How long a watch waits at most before it looks at the stop request
/// again: nothing has been sent while a port is waited for, so Ctrl-C need
/// only be answered as fast as a person notices.
constexpr std::chrono::milliseconds kWatchStopCheckInterval(50);

/// A watch that tells the caller to look again every `interval` (kLookAgain).
std::unique_ptr<PortWatch> pollingPortWatch(std::chrono::milliseconds interval = kPortPollInterval);

/// Sleeps until `until` or until `stop` is no longer 0; false when `stop` ended it.
bool sleepUnlessStopped(PortWatch::Clock::time_point until, const std::atomic<int>& stop);

#endif  // VORLANE_MIDI_PORT_WATCH_H_
