/*
 * Turns a count of messages sent into one line of text with a bar, blocks, percentage and time
 * left.
 */
#include "sender/progress.h"

#include <algorithm>

#include "sender/pacing.h"

namespace {

constexpr std::size_t kPercent = 100;
constexpr char kDone = '#';
constexpr char kToDo = '-';

}  // namespace

std::string progressLine(const TransferPlan& plan, std::size_t sent, std::uint32_t gapMs) {
  // The start message carries no block.
  const std::size_t lastSent = sent > 0 ? sent - 1 : 0;
  const std::size_t blocks = plan.blockCount;
  // Capped so that messages beyond the last block cannot push the count past the total.
  const std::size_t blocksSent = std::min(lastSent, blocks);
  // Rounds down, so 2 of 3 blocks gives 66; a plan without blocks counts as complete, which avoids
  // dividing by zero.
  const std::size_t percent = blocks == 0 ? kPercent : blocksSent * kPercent / blocks;
  const std::size_t filled = percent * kProgressBarWidth / kPercent;
  return "[" + std::string(filled, kDone) + std::string(kProgressBarWidth - filled, kToDo) +
         "] block " + std::to_string(blocksSent) + " of " + std::to_string(blocks) + ", " +
         std::to_string(percent) + "%, " + formatDuration(timeToFinish(plan, lastSent, gapMs)) +
         " left";
}
