#include "sender/send_driver.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

/// Longest sleep between two messages before the stop request is looked at
/// again: a stop lands between two messages, and the pace's waits (a
/// message's 183 ms on the cable plus the gap) are cut short within this.
constexpr std::chrono::milliseconds kPaceStopCheckInterval(10);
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
    std::this_thread::sleep_until(std::min(deadline, now + kPaceStopCheckInterval));
  }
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

/// The transfer as it goes: its outcome so far, and the last message out.
struct Transfer {
  TransferOutcome outcome;
  Clock::time_point first;
  Departure last;
};

/// Ends `transfer` with `error`, the port's fault, on message `failed`.
void endWith(Transfer& transfer, const PortError& error, std::size_t failed) {
  transfer.outcome.end = endOf(error.fault);
  transfer.outcome.detail = error.detail;
  transfer.outcome.partlyTaken = error.taken;
  transfer.outcome.failedMessage = failed;
  transfer.outcome.advice = error.advice;
}

/// Ends `transfer` as stopped by the signal `stop` holds.
void endStopped(Transfer& transfer, const std::atomic<int>& stop, bool partlyTaken) {
  transfer.outcome.end = TransferEnd::kStopped;
  transfer.outcome.signal = stop.load();
  transfer.outcome.partlyTaken = partlyTaken;
}

/// Sends one message of `transfer` through `port`; false once the transfer has ended.
bool sendOne(const std::uint8_t* bytes, std::size_t length, MidiOutputPort& port,
             const std::atomic<int>& stop, Transfer& transfer) {
  const std::size_t sent = transfer.outcome.messagesSent;
  PortError error;
  if (!port.stillThere(error)) {
    endWith(transfer, error, std::max<std::size_t>(sent, 1));
    return false;
  }
  const Clock::time_point start = Clock::now();
  if (!port.send(bytes, length, error)) {
    // kNone: the stop request ended the port's wait.
    if (error.fault == PortFault::kNone) endStopped(transfer, stop, error.taken);
    else endWith(transfer, error, sent + 1);
    return false;
  }
  if (sent == 0) transfer.first = start;
  transfer.last = {start, Clock::now(), length};
  ++transfer.outcome.messagesSent;
  return true;
}

/// Waits until the last message of `transfer` could be on the cable, then
/// looks at the port a last time: a transfer that sent all may still fail there.
void awaitDelivery(MidiOutputPort& port, bool takesAhead, Transfer& transfer) {
  // Ahead of the cable, the last look at the port also waits for the kernel's notice of a
  // device pulled out while the last message crossed it.
  const Clock::time_point done = crossedCable(transfer.last, takesAhead);
  std::this_thread::sleep_until(
      takesAhead ? std::max(done, transfer.last.taken + kPulledDeviceNotice) : done);
  transfer.outcome.elapsed = std::chrono::duration_cast<Microseconds>(done - transfer.first);
  PortError after;
  const bool delivered = port.finish(after) && port.stillThere(after);
  if (transfer.outcome.end == TransferEnd::kSent && !delivered) {
    endWith(transfer, after, transfer.outcome.messagesSent);
  }
}

}  // namespace

TransferEnd endOf(PortFault fault) {
  switch (fault) {
    case PortFault::kGone:
      return TransferEnd::kPortGone;
    case PortFault::kRemoved:
      return TransferEnd::kConnectionRemoved;
    case PortFault::kStalled:
      return TransferEnd::kDeviceStalled;
    case PortFault::kLostOnItsWay:
      return TransferEnd::kMessageLost;
    case PortFault::kNone:
    case PortFault::kInUse:
    case PortFault::kFailed:
    case PortFault::kUnfitBridge:
      break;
  }
  return TransferEnd::kMessageRefused;
}

TransferOutcome sendPlan(const TransferPlan& plan, std::uint32_t gapMs, MidiOutputPort& port,
                         const std::atomic<int>& stop,
                         const std::function<void(std::size_t sent)>& onSent) {
  Transfer transfer;
  port.watchStop(stop);
  const bool takesAhead = port.takesAheadOfTheCable();
  for (const MessageSpan& message : plan.messages) {
    const bool waited = transfer.outcome.messagesSent == 0
                            ? stop.load() == 0
                            : waitUntil(nextAllowed(transfer.last, gapMs, takesAhead), stop);
    if (!waited) {
      endStopped(transfer, stop, false);
      break;
    }
    if (!sendOne(plan.stream.data() + message.offset, message.length, port, stop, transfer)) break;
    onSent(transfer.outcome.messagesSent);
  }
  // The port may still hold the last message: it is done only once that could be on the cable.
  if (transfer.outcome.messagesSent > 0) awaitDelivery(port, takesAhead, transfer);
  return transfer.outcome;
}
