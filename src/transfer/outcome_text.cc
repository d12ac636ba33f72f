/*
 * Words the end of a transfer, as a short name for the page and as a full sentence for people.
 * outcomeText picks the sentence by the kind of end; for a stop, a vanished port or a removed
 * connection, howFar adds how much went out and what the device is left with. A failed message is
 * told by its own number instead, so that branch chooses its closing sentence itself.
 */
#include "transfer/outcome_text.h"

namespace {

constexpr const char* kIncomplete =
    "The device now holds an incomplete firmware: send the whole file again.\n";
constexpr const char* kIncompleteReconnect =
    "The device now holds an incomplete firmware: reconnect it and send the whole file again.\n";

/// How far a transfer that ended early got, and what the device holds:
/// "before the first message. Nothing was sent.", "during the first
/// message. " (part of it may have reached the device) or "after message k
/// of M. ", the last two followed by `incomplete`.
std::string howFar(const TransferOutcome& outcome, const std::string& sentCount,
                   const char* incomplete) {
  // Whole messages are tested first: once one has gone out the count says enough, and
  // `partlyTaken` matters only while the count is 0.
  if (outcome.messagesSent > 0) return "after message " + sentCount + ". " + incomplete;
  if (outcome.partlyTaken) return std::string("during the first message. ") + incomplete;
  return std::string("before the first message. ") + kNothingSent;
}

}  // namespace

const char* transferEndName(TransferEnd end) {
  switch (end) {
    case TransferEnd::kSent:
      return "sent";
    case TransferEnd::kStopped:
      return "stopped";
    case TransferEnd::kPortGone:
      return "gone";
    case TransferEnd::kConnectionRemoved:
      return "removed";
    case TransferEnd::kMessageRefused:
      return "refused";
    case TransferEnd::kDeviceStalled:
      return "stalled";
    case TransferEnd::kMessageLost:
      return "lost";
  }
  // Reached only by a value that is none of the enumerators. Without a default label, a compiler
  // that checks enum switches can point out an end left unhandled.
  return "";
}

// Keep these three in step with the last group of cases in outcomeText, which tells them with
// `failedMessage` and `detail`.
bool messageFailed(TransferEnd end) {
  return end == TransferEnd::kMessageRefused || end == TransferEnd::kDeviceStalled ||
         end == TransferEnd::kMessageLost;
}

std::string outcomeText(const TransferPlan& plan, const TransferOutcome& outcome) {
  const std::string total = std::to_string(plan.messages.size());
  const std::size_t sent = outcome.messagesSent;
  // Counts messages, not blocks: the start and end messages are included, so 16 blocks make "of
  // 18".
  const std::string sentCount = std::to_string(sent) + " of " + total;
  const std::string port = "\"" + outcome.port + "\"";
  switch (outcome.end) {
    case TransferEnd::kSent:
      return "Sent " + std::to_string(plan.blockCount) + " blocks in " + total + " messages in " +
             formatDuration(outcome.elapsed) + ".\n";
    case TransferEnd::kStopped:
      return "Stopped " + howFar(outcome, sentCount, kIncomplete);
    case TransferEnd::kPortGone:
      return "Error: the MIDI port " + port + " went away " +
             howFar(outcome, sentCount, kIncompleteReconnect);
    case TransferEnd::kConnectionRemoved:
      return "Error: the connection to the MIDI port " + port + " was removed by another program " +
             howFar(outcome, sentCount, kIncomplete);
    case TransferEnd::kMessageRefused:
    case TransferEnd::kDeviceStalled:
    case TransferEnd::kMessageLost:
      // "Nothing was sent." needs both a count of 0 and no part taken; even a fragment of message
      // 1 gives the incomplete-firmware sentence.
      return "Error: the port did not take message " + std::to_string(outcome.failedMessage) +
             " of " + total + (outcome.detail.empty() ? "" : " (" + outcome.detail + ")") + ". " +
             (sent == 0 && !outcome.partlyTaken ? kNothingSent : kIncomplete);
  }
  return "";
}
