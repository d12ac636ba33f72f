#include "transfer/progress.h"

#include <algorithm>

#include "transfer/pacing.h"

namespace {

constexpr std::size_t kPercent = 100;
constexpr char kDone = '#';
constexpr char kToDo = '-';
/// The narrowest bar worth drawing.
constexpr std::size_t kNarrowestBar = 8;
/// What the bar adds besides its cells: the brackets and a blank.
constexpr std::size_t kBarFrame = 3;

/// A bar of `cells` cells, `percent` of them filled, with its brackets and a blank.
std::string bar(std::size_t cells, std::size_t percent) {
  const std::size_t filled = percent * cells / kPercent;
  return "[" + std::string(filled, kDone) + std::string(cells - filled, kToDo) + "] ";
}

/// The figures of the progress once the first `sent` messages have gone out.
struct ProgressFigures {
  std::string share;     ///< "50%"
  std::string timeLeft;  ///< "50%, 2.1 s left"
  std::string text;      ///< "message 9 of 18, 50%, 2.1 s left"
  std::size_t percent;
};

ProgressFigures progressFigures(const TransferPlan& plan, std::size_t sent, std::uint32_t gapMs) {
  // Counted in messages, as a transfer that ends early tells how far it got.
  const std::size_t total = plan.messages.size();
  const std::size_t shown = std::min(sent, total);
  const std::size_t percent = total == 0 ? kPercent : shown * kPercent / total;
  const std::string share = std::to_string(percent) + "%";
  const std::size_t lastSent = sent > 0 ? sent - 1 : 0;
  const std::string timeLeft =
      share + ", " + formatDuration(timeToFinish(plan, lastSent, gapMs)) + " left";
  const std::string text =
      "message " + std::to_string(shown) + " of " + std::to_string(total) + ", " + timeLeft;
  return {share, timeLeft, text, percent};
}

}  // namespace

std::string progressText(const TransferPlan& plan, std::size_t sent, std::uint32_t gapMs) {
  return progressFigures(plan, sent, gapMs).text;
}

std::string progressLine(const TransferPlan& plan, std::size_t sent, std::uint32_t gapMs,
                         std::size_t maxWidth) {
  const auto [share, timeLeft, text, percent] = progressFigures(plan, sent, gapMs);
  if (maxWidth == 0 || kProgressBarWidth + kBarFrame + text.size() <= maxWidth) {
    return bar(kProgressBarWidth, percent) + text;
  }
  if (maxWidth >= kNarrowestBar + kBarFrame + text.size()) {
    return bar(maxWidth - kBarFrame - text.size(), percent) + text;
  }
  for (const std::string& shorter : {text, timeLeft}) {
    if (shorter.size() <= maxWidth) return shorter;
  }
  return share.substr(0, maxWidth);
}
