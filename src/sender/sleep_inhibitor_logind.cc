// Linux: logind's inhibitor lock, asked for through sd-bus on the system bus
// ($DBUS_SYSTEM_BUS_ADDRESS where set). logind hands back a file descriptor
// and keeps the lock while any copy of it is open.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "sender/sleep_inhibitor.h"

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
/// What is held off: suspend and hibernation, the idle action, shutdown, and
/// what logind itself does on the lid switch and the suspend and hibernate
/// keys. Without the last three a closed lid still suspends: logind's default
/// LidSwitchIgnoreInhibited=yes lets the lid pass a lock on sleep alone.
constexpr const char* kWhat =
    "sleep:idle:shutdown:handle-lid-switch:handle-suspend-key:handle-hibernate-key";
/// logind refuses these until the lock is let go, rather than only delaying them.
constexpr const char* kMode = "block";
/// Longest wait for logind's answer: a busy logind must not hold the transfer.
constexpr std::uint64_t kAnswerTimeoutMicros = 5'000'000;
/// The lowest descriptor the kept copy takes: above the standard streams.
constexpr int kLowestKeptDescriptor = 3;

/// Holds logind's lock through its file descriptor.
class LogindInhibitor : public SleepInhibitor {
 public:
  explicit LogindInhibitor(int descriptor) : descriptor_(descriptor) {}
  ~LogindInhibitor() override { close(descriptor_); }
  std::string holdsOff() const override {
    return "suspend, hibernation, the idle action, shutdown, closing the lid and the suspend "
           "and hibernate keys";
  }
  LogindInhibitor(const LogindInhibitor&) = delete;
  LogindInhibitor& operator=(const LogindInhibitor&) = delete;

 private:
  const int descriptor_;
};

/// The system's words for the negative errno `result`.
std::string errnoText(int result) { return std::strerror(-result); }

/// Calls logind's Inhibit on `bus`; a copy of the lock's descriptor, or -1
/// with `whyNot` set.
int callInhibit(sd_bus* bus, const SleepRequest& request, std::string& whyNot) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose C compound literal C++ lacks
  int result = sd_bus_message_new_method_call(bus, &call, kLogindService, kLogindPath,
                                              kLogindManager, "Inhibit");
  if (result >= 0) {
    result = sd_bus_message_append(call, "ssss", kWhat, request.who.c_str(),
                                   request.why.c_str(), kMode);
  }
  if (result >= 0) result = sd_bus_call(bus, call, kAnswerTimeoutMicros, &error, &reply);
  int received = -1;
  if (result >= 0) result = sd_bus_message_read(reply, "h", &received);
  // The reply owns the descriptor it carries: the lock keeps a copy of its own.
  const int kept = result >= 0 ? fcntl(received, F_DUPFD_CLOEXEC, kLowestKeptDescriptor) : -1;
  if (result >= 0 && kept < 0) result = -errno;
  if (result < 0) {
    whyNot = "logind: " + (sd_bus_error_is_set(&error) ? std::string(error.message)
                                                        : errnoText(result));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return kept;
}

}  // namespace

SleepInhibition inhibitSleep(const SleepRequest& request) {
  SleepInhibition inhibition;
  sd_bus* bus = nullptr;
  const int opened = sd_bus_open_system(&bus);
  if (opened < 0) {
    inhibition.whyNot = "no system bus: " + errnoText(opened);
    return inhibition;
  }
  const int descriptor = callInhibit(bus, request, inhibition.whyNot);
  // The lock lives on in its descriptor: the bus is not needed any more.
  sd_bus_flush_close_unref(bus);
  if (descriptor >= 0) inhibition.held = std::make_unique<LogindInhibitor>(descriptor);
  return inhibition;
}
