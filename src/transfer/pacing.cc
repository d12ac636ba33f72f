/*
 * Reckons how long messages take on a MIDI cable and words such times for a person. timeToFinish
 * adds up messageSpacing for each message but the last, and both rest on wireTime.
 */
#include "transfer/pacing.h"

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerMilli = 1000;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kMinutesPerHour = 60;
constexpr std::int64_t kSecondsPerHour = kSecondsPerMinute * kMinutesPerHour;
/// Tenths of a second are shown below a minute.
constexpr std::int64_t kTenthsPerSecond = 10;
constexpr std::int64_t kMicrosPerTenth = kMicrosPerSecond / kTenthsPerSecond;

}  // namespace

Microseconds wireTime(std::size_t length, std::uint32_t bitsPerByte) {
  // Widened to 64 bits before multiplying: a 520-byte message gives 520 * 11 * 1000000, too big
  // for 32 bits, then 183040 microseconds.
  return Microseconds(static_cast<std::int64_t>(length) * bitsPerByte * kMicrosPerSecond /
                      kMidiBaud);
}

Microseconds messageSpacing(std::size_t length, std::uint32_t gapMs) {
  return wireTime(length) + Microseconds(std::int64_t{gapMs} * kMicrosPerMilli);
}

Microseconds timeToFinish(const TransferPlan& plan, std::size_t from, std::uint32_t gapMs) {
  if (from >= plan.messages.size()) return Microseconds(0);
  Microseconds total(0);
  // The last message gets wire time only, as nothing waits for its gap. For 16 blocks at 100 ms:
  // 102816 + 16 * 283040 + 2816 = 4634272 microseconds, "4.6 s".
  for (std::size_t i = from; i + 1 < plan.messages.size(); ++i) {
    total += messageSpacing(plan.messages[i].length, gapMs);
  }
  return total + wireTime(plan.messages.back().length);
}

std::string formatDuration(Microseconds duration) {
  const std::int64_t micros = duration.count() < 0 ? 0 : duration.count();
  // Rounded to the shown unit: tenths below a minute, whole seconds above.
  const std::int64_t tenths = (micros + kMicrosPerTenth / 2) / kMicrosPerTenth;
  // Tested after rounding, so 59.96 s becomes 600 tenths and reads "1 min 0 s", not "60.0 s".
  if (tenths < kSecondsPerMinute * kTenthsPerSecond) {
    return std::to_string(tenths / kTenthsPerSecond) + "." +
           std::to_string(tenths % kTenthsPerSecond) + " s";
  }
  const std::int64_t seconds = (micros + kMicrosPerSecond / 2) / kMicrosPerSecond;
  // Likewise 3599.6 s rounds to 3600 and reads "1 h 0 min".
  if (seconds < kSecondsPerHour) {
    return std::to_string(seconds / kSecondsPerMinute) + " min " +
           std::to_string(seconds % kSecondsPerMinute) + " s";
  }
  // Whole minutes above an hour: seconds no longer help.
  const std::int64_t minutes = (seconds + kSecondsPerMinute / 2) / kSecondsPerMinute;
  return std::to_string(minutes / kMinutesPerHour) + " h " +
         std::to_string(minutes % kMinutesPerHour) + " min";
}
