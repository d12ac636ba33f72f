// The pace at which the bootloader's messages go out. The bootloader writes
// one flash page per data message and answers nothing, so each message waits
// until its predecessor could have crossed a MIDI cable, plus a gap that
// gives the bootloader time to write the page.
#ifndef VORLANE_TRANSFER_PACING_H_
#define VORLANE_TRANSFER_PACING_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/transfer_plan.h"

/// Bytes a MIDI cable carries per second: 31250 baud, 10 bits a byte.
constexpr std::uint32_t kMidiBytesPerSecond = 3125;
/// Gap after each message unless the user chooses another, in milliseconds.
constexpr std::uint32_t kDefaultGapMs = 100;
/// Longest gap the user may choose, in milliseconds (one minute).
constexpr std::uint32_t kMaxGapMs = 60000;

using Microseconds = std::chrono::microseconds;

/// How long `length` bytes take on a MIDI cable.
Microseconds wireTime(std::size_t length);

/// Shortest time from sending a message of `length` bytes to sending the
/// next one: its wire time plus `gapMs` milliseconds.
Microseconds messageSpacing(std::size_t length, std::uint32_t gapMs);

/// Time from sending message `from` of `plan` (counted from 0) until the last
/// message has crossed the cable, when every later message goes out as soon
/// as the pace allows. With `from` 0, the time the whole transfer takes.
Microseconds timeToFinish(const TransferPlan& plan, std::size_t from, std::uint32_t gapMs);

/// `duration` for a person: "4.6 s" below a minute, "4 min 24 s" above.
std::string formatDuration(Microseconds duration);

#endif  // VORLANE_TRANSFER_PACING_H_
