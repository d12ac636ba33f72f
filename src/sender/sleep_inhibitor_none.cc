// A Linux build without sd-bus: nothing asks logind, and the caller is told.
#include "sender/sleep_inhibitor.h"

SleepInhibition inhibitSleep(const SleepRequest& /*request*/) {
  return {nullptr, "this vorlane-send was built without sd-bus"};
}
