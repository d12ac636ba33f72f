// The sender's driver: puts the messages of a transfer plan on an open MIDI
// port one by one at the bootloader's pace, and stops between two messages
// when asked to.
#ifndef VORLANE_SENDER_SEND_DRIVER_H_
#define VORLANE_SENDER_SEND_DRIVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "midi/midi_output.h"
#include "sender/pacing.h"
#include "sender/transfer_plan.h"

enum class SendOutcome {
  kSent,        ///< every message went out
  kStopped,     ///< the stop request came before the last message
  kPortFailed,  ///< the port did not take a message
};

struct SendResult {
  SendOutcome outcome = SendOutcome::kSent;
  /// Messages the port took.
  std::size_t messagesSent = 0;
  /// From the first message going out until the last one taken has crossed a cable.
  Microseconds elapsed{0};
};

/// Sends the messages of `plan` through `port`, each one whole and no sooner
/// than messageSpacing() after its predecessor went out. `stop` is looked at
/// before each message and while waiting; once it is set no further message
/// goes out. `onSent` hears the number of messages sent after each one.
/// Returns once the last message taken could have crossed a MIDI cable.
SendResult sendPlan(const TransferPlan& plan, std::uint32_t gapMs, MidiOutputPort& port,
                    const std::atomic<bool>& stop,
                    const std::function<void(std::size_t sent)>& onSent);

#endif  // VORLANE_SENDER_SEND_DRIVER_H_
