#include "transfer/outcome_text.h"

namespace {

constexpr const char* kIncomplete =
    "The device now holds an incomplete firmware: send the whole file again.\n";
constexpr const char* kIncompleteReconnect =
    "The device now holds an incomplete firmware: reconnect it and send the whole file again.\n";

/// "Stopped" or "Cancelled" before the first message, during it (part of it
/// may have reached the device) or after message k of M.
std::string haltedText(const char* how, const std::string& sentCount,
                       const TransferOutcome& outcome) {
  if (outcome.messagesSent > 0) {
    return std::string(how) + " after message " + sentCount + ". " + kIncomplete;
  }
  if (outcome.partlyTaken) return std::string(how) + " during the first message. " + kIncomplete;
  return std::string(how) + " before the first message. " + kNothingSent;
}

}  // namespace

std::string outcomeText(const TransferPlan& plan, const TransferOutcome& outcome) {
  const std::string total = std::to_string(plan.messages.size());
  const std::size_t sent = outcome.messagesSent;
  const std::string sentCount = std::to_string(sent) + " of " + total;
  const std::string port = "\"" + outcome.port + "\"";
  switch (outcome.end) {
    case TransferEnd::kSent:
      return "Sent " + std::to_string(plan.blockCount) + " blocks in " + total + " messages in " +
             formatDuration(outcome.elapsed) + ".\n";
    case TransferEnd::kStopped:
      return haltedText("Stopped", sentCount, outcome);
    case TransferEnd::kCancelled:
      return haltedText("Cancelled", sentCount, outcome);
    case TransferEnd::kPortGone:
      if (sent == 0 && outcome.partlyTaken) {
        return "Error: the MIDI port " + port + " went away during the first message. " +
               kIncompleteReconnect;
      }
      if (sent == 0) {
        return "Error: the MIDI port " + port + " went away before the first message. " +
               kNothingSent;
      }
      return "Error: the MIDI port " + port + " went away after message " + sentCount + ". " +
             kIncompleteReconnect;
    case TransferEnd::kConnectionRemoved:
      return "Error: the connection to the MIDI port " + port + " was removed by another program " +
             (sent == 0 ? std::string("before the first message. ") + kNothingSent
                        : "after message " + sentCount + ". " + kIncomplete);
    case TransferEnd::kPortRefused:
      return "Error: the port did not take message " + std::to_string(outcome.refusedMessage) +
             " of " + total + (outcome.detail.empty() ? "" : " (" + outcome.detail + ")") + ". " +
             (sent == 0 && !outcome.partlyTaken ? kNothingSent : kIncomplete);
  }
  return "";
}
