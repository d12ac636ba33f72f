// The sender's driver: puts the messages of a transfer plan on an open MIDI
// port one by one at the bootloader's pace, checks before each message and
// after the last that the port is still there, and stops between two
// messages when asked to.
#ifndef VORLANE_SENDER_SEND_DRIVER_H_
#define VORLANE_SENDER_SEND_DRIVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "midi/midi_output.h"
#include "transfer/pacing.h"
#include "transfer/transfer_plan.h"

enum class SendOutcome {
  kSent,        ///< every message went out, and the port was still there after the last
  kStopped,     ///< the stop request came before the last message
  kPortGone,    ///< the port, its device or its server went away
  kConnectionRemoved,  ///< another program removed the connection to the port (ALSA)
  kPortFailed,  ///< the port did not take a message
};

struct SendResult {
  SendOutcome outcome = SendOutcome::kSent;
  /// Messages the port took.
  std::size_t messagesSent = 0;
  /// From the first message going out until the last one taken has crossed a cable.
  Microseconds elapsed{0};
  /// What the port said, for kPortGone, kConnectionRemoved and kPortFailed.
  PortError error;
  /// The number of the signal that stopped the transfer, for kStopped.
  int signal = 0;
  /// For kPortFailed, the message the port did not take (counted from 1): the
  /// one after those sent when the port refused it, or the last one sent when
  /// the port found afterwards that it did not pass it on (JACK under xruns).
  std::size_t failedMessage = 0;
};

/// Sends the messages of `plan` through `port`, each one whole and no sooner
/// than both messageSpacing() after its predecessor began to go out and the
/// gap after the port took the predecessor (a port may hold a call until the
/// message is on the cable). `stop` holds 0 while the transfer may go on, else
/// the number of the signal that asks it to stop; it is looked at before each
/// message, while waiting and, through MidiOutputPort::watchStop(), while the
/// port waits for its device; once set no further message goes out.
/// `onSent` hears the number of messages sent after each one. Returns once
/// the last message taken could have crossed a MIDI cable and the port has
/// passed it on.
SendResult sendPlan(const TransferPlan& plan, std::uint32_t gapMs, MidiOutputPort& port,
                    const std::atomic<int>& stop,
                    const std::function<void(std::size_t sent)>& onSent);

#endif  // VORLANE_SENDER_SEND_DRIVER_H_
