// The pace at which the bootloader's messages go out. The bootloader writes
// one flash page per data message and answers nothing, so each message waits
// until its predecessor could have crossed a MIDI cable, plus a gap that
// gives the bootloader time to write the page. A cable's time is reckoned
// at its slowest usual byte, two stop bits: many transmitters send two, and
// a sender that cannot feel the cable must not outrun the slowest.
#ifndef VORLANE_TRANSFER_PACING_H_
#define VORLANE_TRANSFER_PACING_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/transfer_plan.h"

/// A MIDI cable's bit rate, in bits per second.
constexpr std::uint32_t kMidiBaud = 31250;
/// Bits a byte takes on the cable with one stop bit (a start bit, 8 data
/// bits, a stop bit): the fastest a cable carries a byte.
constexpr std::uint32_t kBitsPerByteOneStopBit = 10;
/// Bits a byte takes with two stop bits, as many transmitters send it.
constexpr std::uint32_t kBitsPerByteTwoStopBits = 11;
/// Bits a byte is given on the cable by the pace: the slowest usual byte,
/// so that a transmitter sending two stop bits keeps up at any gap.
constexpr std::uint32_t kPacedBitsPerByte = kBitsPerByteTwoStopBits;
/// Gap after each message unless the user chooses another, in milliseconds.
constexpr std::uint32_t kDefaultGapMs = 100;
/// Longest gap the user may choose, in milliseconds (one minute).
constexpr std::uint32_t kMaxGapMs = 60000;

using Microseconds = std::chrono::microseconds;

/// How long `length` bytes take on a MIDI cable at `bitsPerByte` bits a byte
/// (by default the pace's: two stop bits, 0.352 ms a byte).
Microseconds wireTime(std::size_t length, std::uint32_t bitsPerByte = kPacedBitsPerByte);

/// Shortest time from sending a message of `length` bytes to sending the
/// next one: its wire time at the pace's bits a byte plus `gapMs` milliseconds.
Microseconds messageSpacing(std::size_t length, std::uint32_t gapMs);

/// Time from sending message `from` of `plan` (counted from 0) until the last
/// message has crossed the cable, when every later message goes out as soon
/// as the pace allows. With `from` 0, the time the whole transfer takes.
Microseconds timeToFinish(const TransferPlan& plan, std::size_t from, std::uint32_t gapMs);

/// `duration` for a person: "4.6 s" below a minute, "4 min 24 s" below an
/// hour, "16 h 36 min" from an hour on.
std::string formatDuration(Microseconds duration);

#endif  // VORLANE_TRANSFER_PACING_H_
