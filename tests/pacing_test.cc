#include "transfer/pacing.h"

#include <gtest/gtest.h>

#include "transfer/progress.h"

namespace {

using std::chrono::microseconds;

/// A plan of `blocks` data messages; only the message lengths matter here.
TransferPlan planOf(std::size_t blocks) {
  TransferPlan plan;
  plan.blockCount = blocks;
  plan.messages.push_back({0, 8});
  for (std::size_t i = 0; i < blocks; ++i) plan.messages.push_back({8 + 520 * i, 520});
  plan.messages.push_back({8 + 520 * blocks, 8});
  return plan;
}

TEST(Pacing, AMessageWaitsForItsPredecessorToCrossTheCableAndTheGap) {
  // 11 bits a byte, as a transmitter sending two stop bits needs: 0.352 ms.
  EXPECT_EQ(wireTime(520), microseconds(183040));
  EXPECT_EQ(wireTime(8), microseconds(2816));
  EXPECT_EQ(messageSpacing(520, kDefaultGapMs), microseconds(283040));
  EXPECT_EQ(messageSpacing(8, 0), microseconds(2816));
  EXPECT_EQ(messageSpacing(520, kMaxGapMs), microseconds(60183040));
  // One stop bit, the fastest a cable carries a byte: 0.32 ms.
  EXPECT_EQ(wireTime(520, kBitsPerByteOneStopBit), microseconds(166400));
}

TEST(Pacing, TimeToFinishAddsTheSpacingOfEveryMessageAndTheLastOnesWireTime) {
  const TransferPlan plan = planOf(2);
  // start, data, data: spaced; the end message: its wire time.
  EXPECT_EQ(timeToFinish(plan, 0, 100), microseconds(102816 + 2 * 283040 + 2816));
  EXPECT_EQ(timeToFinish(plan, 2, 100), microseconds(283040 + 2816));
  EXPECT_EQ(timeToFinish(plan, 3, 100), microseconds(2816));
  EXPECT_EQ(timeToFinish(plan, 4, 100), microseconds(0));
  // The longest transfer at the default gap.
  EXPECT_EQ(formatDuration(timeToFinish(planOf(992), 0, kDefaultGapMs)), "4 min 41 s");
}

TEST(Pacing, DurationsReadAsSecondsMinutesOrHours) {
  const struct {
    std::int64_t micros;
    const char* text;
  } cases[] = {
      {0, "0.0 s"},         {49999, "0.0 s"},        {50000, "0.1 s"},          {4640000, "4.6 s"},
      {59949999, "59.9 s"}, {59950000, "1 min 0 s"}, {264300000, "4 min 24 s"}, {-5, "0.0 s"},
      {3599499999, "59 min 59 s"}, {3599500000, "1 h 0 min"}, {59762000000, "16 h 36 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(microseconds(c.micros)), c.text) << c.micros;
}

// Counted in messages, as "Stopped after message 3 of 6." counts them.
TEST(Progress, ShowsMessagesPercentAndTimeLeft) {
  const TransferPlan plan = planOf(4);  // 6 messages
  const struct {
    std::size_t sent;
    const char* line;
  } cases[] = {
      {0, "[------------------------] message 0 of 6, 0%, 1.2 s left"},
      {1, "[###---------------------] message 1 of 6, 16%, 1.2 s left"},  // the start message
      {3, "[############------------] message 3 of 6, 50%, 0.9 s left"},
      {5, "[###################-----] message 5 of 6, 83%, 0.3 s left"},
      {6, "[########################] message 6 of 6, 100%, 0.0 s left"},  // the end message
  };
  for (const auto& c : cases) EXPECT_EQ(progressLine(plan, c.sent, 100), c.line) << c.sent;
  // The page shows the line without its bar.
  EXPECT_EQ(progressText(plan, 3, 100), "message 3 of 6, 50%, 0.9 s left");
}

// On a narrow terminal the line stays narrower than the width it is given:
// the bar narrows, then goes, then the message count, then the time left.
TEST(Progress, NeverWiderThanItMayBe) {
  const TransferPlan plan = planOf(16);
  const struct {
    std::size_t maxWidth;
    const char* line;
  } cases[] = {
      {0, "[############------------] message 9 of 18, 50%, 2.6 s left"},  // width not known
      {200, "[############------------] message 9 of 18, 50%, 2.6 s left"},
      {59, "[############------------] message 9 of 18, 50%, 2.6 s left"},
      {58, "[###########------------] message 9 of 18, 50%, 2.6 s left"},
      {43, "[####----] message 9 of 18, 50%, 2.6 s left"},
      {42, "message 9 of 18, 50%, 2.6 s left"},
      {32, "message 9 of 18, 50%, 2.6 s left"},
      {31, "50%, 2.6 s left"},
      {15, "50%, 2.6 s left"},
      {14, "50%"},
      {2, "50"},
  };
  for (const auto& c : cases) {
    const std::string line = progressLine(plan, 9, 100, c.maxWidth);
    EXPECT_EQ(line, c.line) << c.maxWidth;
    if (c.maxWidth > 0) {
      EXPECT_LE(line.size(), c.maxWidth);
    }
  }
}

}  // namespace
