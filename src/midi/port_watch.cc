/*
 * Has the caller look at the ports again at an interval, sleeping in short slices so that a stop
 * request ends the wait early.
 */
#include "midi/port_watch.h"

#include <algorithm>
#include <thread>

namespace {

class PollingPortWatch : public PortWatch {
 public:
  explicit PollingPortWatch(std::chrono::milliseconds interval)
      : interval_(interval), next_(Clock::now() + interval) {}

  PortWatchEnd waitForChange(Clock::time_point until, const std::atomic<int>& stop) override {
    const Clock::time_point wake = std::min(until, next_);
    if (!sleepUnlessStopped(wake, stop)) return PortWatchEnd::kStopped;
    // `next_` is kept, so a later call waits out the same interval; when both times are equal, the
    // look wins.
    if (wake < next_) return PortWatchEnd::kDeadline;
    next_ = Clock::now() + interval_;
    return PortWatchEnd::kLookAgain;
  }

 private:
  const std::chrono::milliseconds interval_;
  Clock::time_point next_;
};

}  // namespace

std::unique_ptr<PortWatch> pollingPortWatch(std::chrono::milliseconds interval) {
  return std::make_unique<PollingPortWatch>(interval);
}

bool sleepUnlessStopped(PortWatch::Clock::time_point until, const std::atomic<int>& stop) {
  // Tested before the time, so a stop wins even once `until` has passed.
  while (stop.load() == 0) {
    const PortWatch::Clock::time_point now = PortWatch::Clock::now();
    if (now >= until) return true;
    // With 120 ms left, sleeps about 50, 50, then 20 ms.
    std::this_thread::sleep_for(
        std::min<PortWatch::Clock::duration>(until - now, kWatchStopCheckInterval));
  }
  return false;
}
