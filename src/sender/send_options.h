// What a run of vorlane-send is asked to do, as its command line gives it:
// the file, the port, the wait for it, the pace, a dry run or the list.
#ifndef VORLANE_SENDER_SEND_OPTIONS_H_
#define VORLANE_SENDER_SEND_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/pacing.h"

struct SendOptions {
  bool help = false;
  bool list = false;
  bool dryRun = false;
  /// --port: a number from --list, an address, or a part of a port's name.
  std::string port;
  /// --wait: wait for the port to appear.
  bool wait = false;
  /// --wait=SECONDS: at most this long; empty: without a limit.
  std::optional<std::uint32_t> waitSeconds;
  std::uint32_t gapMs = kDefaultGapMs;
  /// The files named; a run sends exactly one.
  std::vector<std::string> files;
};

#endif  // VORLANE_SENDER_SEND_OPTIONS_H_
