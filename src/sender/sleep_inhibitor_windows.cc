// Windows: the thread's execution state keeps the system from sleeping
// while it says so; cleared again when the inhibitor goes.
#include <windows.h>

#include "sender/sleep_inhibitor.h"

namespace {

class ExecutionStateInhibitor : public SleepInhibitor {
 public:
  ExecutionStateInhibitor() = default;
  /// Back to the state that lets the system sleep when idle.
  ~ExecutionStateInhibitor() override { SetThreadExecutionState(ES_CONTINUOUS); }
  ExecutionStateInhibitor(const ExecutionStateInhibitor&) = delete;
  ExecutionStateInhibitor& operator=(const ExecutionStateInhibitor&) = delete;
};

}  // namespace

SleepInhibition inhibitSleep(const SleepRequest& /*request*/) {
  SleepInhibition inhibition;
  if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
    inhibition.whyNot = "SetThreadExecutionState failed";
  } else {
    inhibition.held = std::make_unique<ExecutionStateInhibitor>();
  }
  return inhibition;
}
