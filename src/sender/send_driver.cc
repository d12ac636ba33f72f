#include "sender/send_driver.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

/// Longest sleep between two looks at the stop request.
constexpr std::chrono::milliseconds kStopCheckInterval(10);

/// Waits until `deadline`; false if `stop` was set first.
bool waitUntil(Clock::time_point deadline, const std::atomic<bool>& stop) {
  while (true) {
    if (stop.load()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(std::min(deadline, now + kStopCheckInterval));
  }
}

}  // namespace

SendResult sendPlan(const TransferPlan& plan, std::uint32_t gapMs, MidiOutputPort& port,
                    const std::atomic<bool>& stop,
                    const std::function<void(std::size_t sent)>& onSent) {
  SendResult result;
  Clock::time_point first;
  Clock::time_point lastSentAt;
  for (const MessageSpan& message : plan.messages) {
    if (result.messagesSent > 0) {
      const MessageSpan& previous = plan.messages[result.messagesSent - 1];
      if (!waitUntil(lastSentAt + messageSpacing(previous.length, gapMs), stop)) {
        result.outcome = SendOutcome::kStopped;
        break;
      }
    } else if (stop.load()) {
      result.outcome = SendOutcome::kStopped;
      return result;
    }
    const Clock::time_point sendingAt = Clock::now();
    if (!port.send(plan.stream.data() + message.offset, message.length)) {
      result.outcome = SendOutcome::kPortFailed;
      break;
    }
    if (result.messagesSent == 0) first = sendingAt;
    // A port may hold a call until the message is out (WinMM): the pace counts
    // from then, so the bootloader never gets less than the gap.
    lastSentAt = Clock::now();
    ++result.messagesSent;
    onSent(result.messagesSent);
  }
  if (result.messagesSent == 0) return result;
  // The port may still hold the last message: it closes only once that could be on the cable.
  const Clock::time_point done =
      lastSentAt + wireTime(plan.messages[result.messagesSent - 1].length);
  std::this_thread::sleep_until(done);
  result.elapsed = std::chrono::duration_cast<Microseconds>(done - first);
  return result;
}
