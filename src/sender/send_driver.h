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
#include "transfer/outcome_text.h"
#include "transfer/pacing.h"
#include "transfer/transfer_plan.h"

/// The end a port's fault stands for: kPortGone, kConnectionRemoved, or
/// that of a message that did not go through.
TransferEnd endOf(PortFault fault);

/// Sends the messages of `plan` through `port`, each one whole and no sooner
/// than both messageSpacing() after its predecessor began to go out and the
/// gap after the port took the predecessor (a port may hold a call until the
/// message is on the cable). `stop` holds 0 while the transfer may go on, else
/// the number of the signal that asks it to stop; it is looked at before each
/// message, while waiting and, through MidiOutputPort::watchStop(), while the
/// port waits for its device; once set no further message goes out.
/// `onSent` hears the number of messages sent after each one. Returns once
/// the last message taken could have crossed a MIDI cable and the port has
/// passed it on: how the transfer ended, without the port's name (the
/// caller knows it), kStopped with the signal's number, the port's words
/// in `detail`.
TransferOutcome sendPlan(const TransferPlan& plan, std::uint32_t gapMs, MidiOutputPort& port,
                    const std::atomic<int>& stop,
                    const std::function<void(std::size_t sent)>& onSent);

#endif  // VORLANE_SENDER_SEND_DRIVER_H_
