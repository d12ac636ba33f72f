#include "sender/send_driver.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

/// Longest sleep between two looks at the stop request.
constexpr std::chrono::milliseconds kStopCheckInterval(10);
constexpr std::int64_t kMicrosPerMilli = 1000;
/// How long after the last message left the computer a port that takes
/// bytes ahead of the cable is checked for the last time: the kernel may take
/// ~250 ms to notice a USB device pulled out behind a hub.
constexpr std::chrono::milliseconds kPulledDeviceNotice(500);

/// Waits until `deadline`; false if `stop` was set first.
bool waitUntil(Clock::time_point deadline, const std::atomic<int>& stop) {
  while (true) {
    if (stop.load() != 0) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(std::min(deadline, now + kStopCheckInterval));
  }
}

/// The outcome a port's error stands for.
SendOutcome outcomeOf(const PortError& error) {
  switch (error.fault) {
    case PortFault::kGone:
      return SendOutcome::kPortGone;
    case PortFault::kRemoved:
      return SendOutcome::kConnectionRemoved;
    case PortFault::kNone:
    case PortFault::kInUse:
    case PortFault::kFailed:
      break;
  }
  return SendOutcome::kPortFailed;
}

/// When a message went out: from when the port was handed it until it took it.
struct Departure {
  Clock::time_point start;
  Clock::time_point taken;
  std::size_t length = 0;
};

/// When the message that left as `previous` could have crossed the cable:
/// its wire time after it began to go out, and not before the port took it.
/// A port that takes a message ahead of the cable (`takesAhead`) and took
/// this one later than its wire time (its device stalled, or its cable is
/// slower than the pace) may still hold up to the whole message beyond the
/// computer: its wire time counts again from then.
Clock::time_point crossedCable(const Departure& previous, bool takesAhead) {
  const Microseconds wire = wireTime(previous.length);
  const Clock::time_point paced = previous.start + wire;
  if (takesAhead && previous.taken > paced) return previous.taken + wire;
  return std::max(paced, previous.taken);
}

/// The earliest time the message after `previous` may go out: the gap after
/// it could have crossed the cable.
Clock::time_point nextAllowed(const Departure& previous, std::uint32_t gapMs, bool takesAhead) {
  return crossedCable(previous, takesAhead) + Microseconds(std::int64_t{gapMs} * kMicrosPerMilli);
}

}  // namespace

SendResult sendPlan(const TransferPlan& plan, std::uint32_t gapMs, MidiOutputPort& port,
                    const std::atomic<int>& stop,
                    const std::function<void(std::size_t sent)>& onSent) {
  SendResult result;
  Clock::time_point first;
  Departure last;
  port.watchStop(stop);
  const bool takesAhead = port.takesAheadOfTheCable();
  for (const MessageSpan& message : plan.messages) {
    const bool waited = result.messagesSent == 0
                            ? stop.load() == 0
                            : waitUntil(nextAllowed(last, gapMs, takesAhead), stop);
    if (!waited) {
      result.outcome = SendOutcome::kStopped;
      result.signal = stop.load();
      break;
    }
    if (!port.stillThere(result.error)) {
      result.outcome = outcomeOf(result.error);
      result.failedMessage = std::max<std::size_t>(result.messagesSent, 1);
      break;
    }
    const Clock::time_point start = Clock::now();
    if (!port.send(plan.stream.data() + message.offset, message.length, result.error)) {
      const bool stopped = result.error.fault == PortFault::kNone;
      result.outcome = stopped ? SendOutcome::kStopped : outcomeOf(result.error);
      result.signal = stopped ? stop.load() : 0;
      result.failedMessage = stopped ? 0 : result.messagesSent + 1;
      break;
    }
    if (result.messagesSent == 0) first = start;
    last = {start, Clock::now(), message.length};
    ++result.messagesSent;
    onSent(result.messagesSent);
  }
  if (result.messagesSent == 0) return result;
  // The port may still hold the last message: it is done only once that could be on the cable.
  // Ahead of the cable, the last look at the port also waits for the kernel's notice of a
  // device pulled out while the last message crossed it.
  const Clock::time_point done = crossedCable(last, takesAhead);
  std::this_thread::sleep_until(takesAhead ? std::max(done, last.taken + kPulledDeviceNotice)
                                           : done);
  result.elapsed = std::chrono::duration_cast<Microseconds>(done - first);
  PortError after;
  const bool delivered = port.finish(after) && port.stillThere(after);
  if (result.outcome == SendOutcome::kSent && !delivered) {
    result.outcome = outcomeOf(after);
    result.error = after;
    result.failedMessage = result.messagesSent;
  }
  return result;
}
