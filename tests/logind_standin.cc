/*
 * Starts a private dbus-daemon and then a Python script that serves on it, each as a child process
 * whose first line of output shows that it is up. The daemon's line is its address, which goes to
 * the script as an argument and to the program under test through the environment. The script's
 * notes land in a log file in the temporary folder, which is read afresh on every query. For a
 * sender run in-process, the address is set in the test's own environment and removed again
 * afterwards.
 */
#include "logind_standin.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

/// Longest wait for the bus and the stand-in to start.
constexpr std::chrono::milliseconds kStartTimeout(10000);
constexpr std::chrono::milliseconds kPollInterval(10);

/// A bus that lets everyone own any name and send anything, as a test's own.
std::string busConfiguration(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <listen>unix:path=" + socket + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

/// Waits until `child` has printed a whole first line; returns it.
std::string firstLine(const ChildProcess& child) {
  // The steady clock keeps the wait right when the system time is changed. An empty result means
  // the time ran out, and the constructor takes it as a failed start.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = child.outSoFar();
    const std::size_t end = out.find('\n');
    if (end != std::string::npos) return out.substr(0, end);
    std::this_thread::sleep_for(kPollInterval);
  }
  return "";
}

}  // namespace

LogindStandIn::LogindStandIn(bool refuse) {
  writeFile(dir_.file("bus.conf"), busConfiguration(dir_.file("system_bus_socket")));
  // With --nofork the daemon stays the very process that ChildProcess started, and
  // --print-address=1 writes its address to standard output, where firstLine looks for it.
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{VORLANE_DBUS_DAEMON, "--config-file=" + dir_.file("bus.conf"),
                               "--nofork", "--print-address=1"},
      dir_.path());
  address_ = firstLine(*bus_);
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
  std::vector<std::string> command = {"/usr/bin/python3", VORLANE_LOGIND_STANDIN_SCRIPT,
                                      address_, dir_.file("logind.log")};
  if (refuse) command.push_back("--refuse");
  logind_ = std::make_unique<ChildProcess>(command, dir_.path());
  // Without waiting for "ready", a test could call the bus before the script answers there.
  if (firstLine(*logind_) != "ready") {
    throw std::runtime_error("the stand-in for logind did not start: " + logind_->wait().err);
  }
}

std::string LogindStandIn::environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }

std::string LogindStandIn::log() const { return readFile(dir_.file("logind.log")); }

bool LogindStandIn::waitForLine(const std::string& line,
                                std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The added line end keeps "released 1" from matching "released 12". The log is read before the
  // clock is checked, so even a zero timeout looks once.
  while (log().find(line + "\n") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

SystemBusFor::SystemBusFor(const LogindStandIn& logind) : SystemBusFor(logind.environment()) {}

SystemBusFor::SystemBusFor(const std::string& assignment) {
  // Only the first '=' splits the assignment, because an address has its own:
  // "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/bus" gives "unix:path=/tmp/bus".
  const std::size_t equals = assignment.find('=');
  setenv("DBUS_SYSTEM_BUS_ADDRESS", assignment.substr(equals + 1).c_str(), 1);
}

// The variable is removed, not set back to an earlier value, so two of these objects must not
// overlap.
SystemBusFor::~SystemBusFor() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

}  // namespace test_support
