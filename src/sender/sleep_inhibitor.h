// Keeps the machine awake while a transfer runs, from its first message to
// its verdict: a half-written device must not be left in its bootloader by a
// computer gone to sleep. Linux asks logind for a blocking inhibitor lock on
// the system bus (sleep, idle, shutdown, and the lid switch and the suspend
// and hibernate keys logind handles); Windows sets the thread's
// execution state. Where neither can be had the transfer goes ahead, and the
// caller learns why the machine is not kept awake.
#ifndef VORLANE_SENDER_SLEEP_INHIBITOR_H_
#define VORLANE_SENDER_SLEEP_INHIBITOR_H_

#include <functional>
#include <memory>
#include <string>

/// Keeps the machine awake for as long as it lives; lets go when destroyed.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  /// What it holds off, in the user's words, for the report ("suspend, ...,
  /// the lid switch ..."); empty where there is nothing to tell.
  virtual std::string holdsOff() const { return ""; }
};

/// What asking to keep the machine awake gave.
struct SleepInhibition {
  /// Held until destroyed; null when the machine is not kept awake.
  std::unique_ptr<SleepInhibitor> held;
  /// When `held` is null, why not, in the system's own words (e.g. "no
  /// system bus: No such file or directory").
  std::string whyNot;
};

/// What the machine is kept awake for: the program (`who`) and what it does
/// (`why`), as the system shows them to the user.
struct SleepRequest {
  std::string who;
  std::string why;
};

/// Asks the system to keep the machine awake for `request`. Prints nothing;
/// returns within seconds, whatever the system does.
SleepInhibition inhibitSleep(const SleepRequest& request);

/// The way a caller keeps the machine awake: inhibitSleep, or a stand-in.
using SleepInhibitorSource = std::function<SleepInhibition(const SleepRequest& request)>;

#endif  // VORLANE_SENDER_SLEEP_INHIBITOR_H_
