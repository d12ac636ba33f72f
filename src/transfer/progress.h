// The progress line vorlane-send shows while it sends: a bar, the message,
// the share of messages sent and the time left at the pace of the transfer.
// It counts messages, as the sentence for a transfer that ends early does
// ("Stopped after message 11 of 771."), so that both read as one count.
#ifndef VORLANE_TRANSFER_PROGRESS_H_
#define VORLANE_TRANSFER_PROGRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/transfer_plan.h"

/// Characters of the bar between its brackets.
constexpr std::size_t kProgressBarWidth = 24;

/// The progress line's text without its bar, for example
/// "message 9 of 18, 50%, 2.1 s left", as `progressLine` shows it beside the bar.
std::string progressText(const TransferPlan& plan, std::size_t sent, std::uint32_t gapMs);

/// The progress line once the first `sent` messages of `plan` have gone out,
/// the last of them just now, for example
/// "[############------------] message 9 of 18, 50%, 2.1 s left".
/// No line break. With `maxWidth` above 0 the line has at most that many
/// characters: the bar narrows, then goes, then the message count, then the time.
std::string progressLine(const TransferPlan& plan, std::size_t sent, std::uint32_t gapMs,
                         std::size_t maxWidth = 0);

#endif  // VORLANE_TRANSFER_PROGRESS_H_
