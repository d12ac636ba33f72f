// The words for how a transfer ended: sent, stopped by a signal, cancelled,
// the port gone, its connection removed, or a message the port refused.
// vorlane-send prints them and the page shows them, the same sentence for
// the same outcome.
#ifndef VORLANE_TRANSFER_OUTCOME_TEXT_H_
#define VORLANE_TRANSFER_OUTCOME_TEXT_H_

#include <cstddef>
#include <string>

#include "transfer/pacing.h"
#include "transfer/transfer_plan.h"

/// The sentence that ends every answer in which no message went out.
constexpr const char* kNothingSent = "Nothing was sent.\n";

/// How a transfer ended.
enum class TransferEnd {
  kSent,               ///< every message went out
  kStopped,            ///< a signal asked the sender to stop between two messages
  kCancelled,          ///< the user cancelled between two messages (the page's Cancel)
  kPortGone,           ///< the port, its device or its server went away
  kConnectionRemoved,  ///< another program removed the connection to the port
  kPortRefused,        ///< the port did not take a message
};

/// One transfer's end, with what its sentence names.
struct TransferOutcome {
  TransferEnd end = TransferEnd::kSent;
  /// The port's name as the user knows it; kPortGone and kConnectionRemoved name it.
  std::string port;
  /// Messages that went out whole.
  std::size_t messagesSent = 0;
  /// For kPortRefused: the message (counted from 1) the port did not take.
  std::size_t refusedMessage = 0;
  /// For kPortRefused: the port's own words, if any.
  std::string detail;
  /// The port may have passed on part of the message after the last whole
  /// one (the refused one, or the one a stop or a fault cut short).
  bool partlyTaken = false;
  /// For kSent: from the first message going out until the last had crossed a cable.
  Microseconds elapsed{0};
};

/// The sentence that tells how the transfer of `plan` ended, with its line
/// end, e.g. "Sent 16 blocks in 18 messages in 6.2 s.\n" or "Error: the MIDI
/// port "X" went away after message 5 of 18. The device now holds an
/// incomplete firmware: reconnect it and send the whole file again.\n".
/// Every outcome but kSent is an error, said on the error stream.
std::string outcomeText(const TransferPlan& plan, const TransferOutcome& outcome);

#endif  // VORLANE_TRANSFER_OUTCOME_TEXT_H_
