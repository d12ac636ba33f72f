// A system bus of the test's own: Debian's dbus-daemon on a socket in a
// temporary folder, with a stand-in for logind on it (logind_standin.py)
// that answers Inhibit and notes each call and the moment its lock is let
// go. vorlane-send is pointed at it through DBUS_SYSTEM_BUS_ADDRESS.
#ifndef VORLANE_TESTS_LOGIND_STANDIN_H_
#define VORLANE_TESTS_LOGIND_STANDIN_H_

#include <chrono>
#include <memory>
#include <string>

#include "child_process.h"
#include "test_support.h"

namespace test_support {

class LogindStandIn {
 public:
  /// Starts the bus and the stand-in; `refuse`: it answers every call as
  /// polkit does when it says no. Throws std::runtime_error if either does not start.
  explicit LogindStandIn(bool refuse = false);
  LogindStandIn(const LogindStandIn&) = delete;
  LogindStandIn& operator=(const LogindStandIn&) = delete;

  /// "DBUS_SYSTEM_BUS_ADDRESS=..." for a program that is to use this bus.
  std::string environment() const;
  /// What the stand-in noted so far: "inhibit N WHAT|WHO|WHY|MODE" and
  /// "released N" lines.
  std::string log() const;
  /// Waits until the log holds `line`, at most `timeout`.
  bool waitForLine(const std::string& line, std::chrono::milliseconds timeout) const;

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> logind_;
};

/// Points this process's sd-bus at `logind`'s bus while it lives, for a
/// sender run in-process.
class SystemBusFor {
 public:
  explicit SystemBusFor(const LogindStandIn& logind);
  /// `assignment`: "DBUS_SYSTEM_BUS_ADDRESS=..." naming any bus, or none.
  explicit SystemBusFor(const std::string& assignment);
  ~SystemBusFor();
  SystemBusFor(const SystemBusFor&) = delete;
  SystemBusFor& operator=(const SystemBusFor&) = delete;
};

}  // namespace test_support

#endif  // VORLANE_TESTS_LOGIND_STANDIN_H_
