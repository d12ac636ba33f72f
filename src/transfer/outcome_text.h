// How a transfer ended, and the words for it: sent, stopped by a signal,
// cancelled, the port gone, its connection removed, or a message that did
// not go through (refused, stalled, lost on its way). The sender's driver
// makes the outcome; vorlane-send prints its sentence and the page shows
// it, the same sentence for the same outcome.
#ifndef VORLANE_TRANSFER_OUTCOME_TEXT_H_
#define VORLANE_TRANSFER_OUTCOME_TEXT_H_

#include <cstddef>
#include <string>

#include "transfer/pacing.h"
#include "transfer/transfer_plan.h"

/// The sentence that ends every answer in which no message went out.
constexpr const char* kNothingSent = "Nothing was sent.\n";

/// The sentence that ends an answer in which some messages may have gone
/// out, how many not being known (the page's transfer failing unforeseen).
constexpr const char* kMaybeIncomplete =
    "The device may now hold an incomplete firmware: send the whole file again.\n";

/// How a transfer ended. The three ends of a message that did not go
/// through are told with the same sentence, the port's words telling them apart.
enum class TransferEnd {
  kSent,               ///< every message went out, and the port was still there after the last
  kStopped,            ///< stopped between two messages: a signal, or the page's Stop
  kPortGone,           ///< the port, its device or its server went away
  kConnectionRemoved,  ///< another program removed the connection to the port (ALSA)
  kMessageRefused,     ///< the port's system did not take a message
  kDeviceStalled,      ///< the device, or the program behind the port, took nothing for too long
  kMessageLost,        ///< the port took a message but did not pass it on as it was (JACK)
};

/// How many ends there are: TransferEnd's values are 0 to this, less one.
constexpr int kTransferEndCount = static_cast<int>(TransferEnd::kMessageLost) + 1;

/// The end's short name, as the page knows it: "sent", "stopped",
/// "gone", "removed", "refused", "stalled", "lost".
const char* transferEndName(TransferEnd end);

/// Whether `end` is one of a message that did not go through.
bool messageFailed(TransferEnd end);

/// One transfer's end, with what its sentence names.
struct TransferOutcome {
  TransferEnd end = TransferEnd::kSent;
  /// The port's name as the user knows it; kPortGone and kConnectionRemoved name it.
  std::string port;
  /// Messages that went out whole.
  std::size_t messagesSent = 0;
  /// For a message that did not go through (messageFailed()): its number,
  /// counted from 1: the one after those sent when the port did not take it,
  /// or the last one sent when the port found afterwards that it did not
  /// pass it on.
  std::size_t failedMessage = 0;
  /// The port's own words, if any; the sentence names them for a message
  /// that did not go through.
  std::string detail;
  /// The port may have passed on part of the message after the last whole
  /// one (the failed one, or the one a stop or a fault cut short).
  bool partlyTaken = false;
  /// From the first message going out until the last one taken had crossed a cable.
  Microseconds elapsed{0};
  /// For kStopped: the number of the signal that stopped the transfer.
  int signal = 0;
  /// What the MIDI system suggests doing about the failure, a sentence of its
  /// own told after the outcome's (Windows' new MIDI service: its switch back
  /// to the old stack); empty for most.
  std::string advice;
};

/// The sentence that tells how the transfer of `plan` ended, with its line
/// end, e.g. "Sent 16 blocks in 18 messages in 6.2 s.\n" or "Error: the MIDI
/// port "X" went away after message 5 of 18. The device now holds an
/// incomplete firmware: reconnect it and send the whole file again.\n".
/// Every outcome but kSent is an error, said on the error stream.
std::string outcomeText(const TransferPlan& plan, const TransferOutcome& outcome);

#endif  // VORLANE_TRANSFER_OUTCOME_TEXT_H_
