/*
 * Checks the sentence for the end of a transfer by building an outcome from each table row and
 * comparing the whole text, line end included. The same small plan serves every row, so the
 * differences come from the outcome alone. The rows pair a count of whole messages sent with a
 * flag for a message taken in part, because together these decide whether the device is said to
 * hold an incomplete firmware.
 */
#include "transfer/outcome_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// A plan of 2 blocks in 4 messages; only the counts matter here.
TransferPlan twoBlocks() {
  TransferPlan plan;
  plan.blockCount = 2;
  // The spans stay empty; "of 4" in the sentences comes from their number.
  plan.messages.assign(4, MessageSpan{});
  return plan;
}

const std::string kIncomplete =
    "The device now holds an incomplete firmware: send the whole file again.\n";

// The outcomes only the page reaches (its Cancel) and the figures a sentence
// takes from the outcome; vorlane-send's own are checked where it prints them.
TEST(OutcomeText, EachEndIsOneSentenceWithHowFarTheTransferGot) {
  // With 0 sent and `partlyTaken` false the text says that nothing was sent; one whole message, or
  // part of the first, is enough for the warning. `failed` counts from 1 and is 0 where no message
  // failed, and `detail` appears in brackets only when it is not empty.
  const struct {
    TransferEnd end;
    std::size_t sent;
    std::size_t failed;
    std::string detail;
    bool partlyTaken;
    std::string text;
  } cases[] = {
      {TransferEnd::kSent, 4, 0, "", false, "Sent 2 blocks in 4 messages in 1.5 s.\n"},
      {TransferEnd::kStopped, 1, 0, "", false, "Stopped after message 1 of 4. " + kIncomplete},
      {TransferEnd::kStopped, 0, 0, "", false,
       "Stopped before the first message. Nothing was sent.\n"},
      {TransferEnd::kStopped, 0, 0, "", true, "Stopped during the first message. " + kIncomplete},
      {TransferEnd::kPortGone, 0, 0, "", false,
       "Error: the MIDI port \"device\" went away before the first message. Nothing was sent.\n"},
      {TransferEnd::kPortGone, 0, 0, "", true,
       "Error: the MIDI port \"device\" went away during the first message. The device now holds "
       "an incomplete firmware: reconnect it and send the whole file again.\n"},
      {TransferEnd::kMessageRefused, 0, 1, "", false,
       "Error: the port did not take message 1 of 4. Nothing was sent.\n"},
      {TransferEnd::kMessageRefused, 0, 1, "TypeError: bad", true,
       "Error: the port did not take message 1 of 4 (TypeError: bad). " + kIncomplete},
  };
  for (const auto& c : cases) {
    TransferOutcome outcome;
    outcome.end = c.end;
    outcome.port = "device";
    outcome.messagesSent = c.sent;
    outcome.failedMessage = c.failed;
    outcome.detail = c.detail;
    outcome.partlyTaken = c.partlyTaken;
    // Every row gets 1500 ms, but only the completed transfer shows it, as "1.5 s".
    outcome.elapsed = std::chrono::milliseconds(1500);
    EXPECT_EQ(outcomeText(twoBlocks(), outcome), c.text);
  }
}

}  // namespace
