// Keeping the machine awake through logind, on a system bus of the test's
// own (dbus-daemon) with a stand-in for logind: the call's four arguments,
// the lock held until let go, logind saying no and no bus at all; and
// vorlane-send's run sequence letting go of it when the port refuses a
// message, the one end JACK cannot be made to show (the others are in
// send_jack_test.cc).
#include "sender/sleep_inhibitor.h"

#include <gtest/gtest.h>

#include <sstream>

#include "logind_standin.h"
#include "send_cli/send_command.h"
#include "test_support.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

/// How long logind may take to see a lock let go.
constexpr milliseconds kReleaseTime(2000);

const SleepRequest kRequest{"vorlane-send", "Sending firmware to fake device:in"};
const char* const kInhibitLine =
    "inhibit 1 "
    "sleep:idle:shutdown:handle-lid-switch:handle-suspend-key:handle-hibernate-key|vorlane-send|"
    "Sending firmware to fake device:in|block";

TEST(SleepInhibitor, LogindHoldsTheLockUntilItIsLetGo) {
  const LogindStandIn logind;
  const SystemBusFor bus(logind);
  SleepInhibition inhibition = inhibitSleep(kRequest);
  ASSERT_NE(inhibition.held, nullptr) << inhibition.whyNot;
  EXPECT_EQ(logind.log(), std::string(kInhibitLine) + "\n");
  EXPECT_FALSE(logind.waitForLine("released 1", milliseconds(300)));
  inhibition.held.reset();
  EXPECT_TRUE(logind.waitForLine("released 1", kReleaseTime)) << logind.log();
}

// No lock, and the reason in the system's words: logind says no (polkit),
// or there is no system bus at all (a container).
TEST(SleepInhibitor, WithoutLogindsLockTheReasonIsGiven) {
  TempDir dir;
  const LogindStandIn refusing(true);
  const struct {
    std::string bus;
    std::string whyNot;
  } cases[] = {
      {refusing.environment(), "logind: Permission denied"},
      {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir.file("no-bus"),
       "no system bus: No such file or directory"},
  };
  for (const auto& c : cases) {
    const SystemBusFor bus(c.bus);
    const SleepInhibition inhibition = inhibitSleep(kRequest);
    EXPECT_EQ(inhibition.held, nullptr) << c.whyNot;
    EXPECT_EQ(inhibition.whyNot, c.whyNot);
  }
}

/// A port that takes message 1 and refuses message 2, noting whether
/// logind's lock was held as message 1 went out.
class RefusingPort : public MidiOutputPort {
 public:
  RefusingPort(const LogindStandIn& logind, bool& heldWhileSending)
      : logind_(logind), heldWhileSending_(heldWhileSending) {}
  bool send(const std::uint8_t* /*message*/, std::size_t /*size*/, PortError& error) override {
    if (++sent_ == 1) {
      heldWhileSending_ = logind_.log() == std::string(kInhibitLine) + "\n";
      return true;
    }
    error = {PortFault::kFailed, "MIDIERR_NOTREADY: not ready"};
    return false;
  }
  bool stillThere(PortError& /*error*/) override { return true; }
  bool finish(PortError& /*error*/) override { return true; }
  std::vector<std::string> otherSenders() override { return {}; }

 private:
  const LogindStandIn& logind_;
  bool& heldWhileSending_;
  int sent_ = 0;
};

class RefusingSystem : public MidiSystem {
 public:
  RefusingSystem(const LogindStandIn& logind, bool& heldWhileSending)
      : logind_(logind), heldWhileSending_(heldWhileSending) {}
  const std::vector<MidiPortInfo>& outputs() const override { return ports_; }
  std::unique_ptr<MidiOutputPort> open(std::size_t /*index*/, PortError& /*error*/) override {
    return std::make_unique<RefusingPort>(logind_, heldWhileSending_);
  }

 private:
  const std::vector<MidiPortInfo> ports_ = {{"fake device:in", "Fake", ""}};
  const LogindStandIn& logind_;
  bool& heldWhileSending_;
};

TEST(SleepInhibitor, ARefusedMessageLetsGoOfTheLock) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(300)));
  const LogindStandIn logind;
  const SystemBusFor bus(logind);
  bool heldWhileSending = false;
  std::ostringstream out;
  std::ostringstream err;
  SenderConsole console{out, err, false, {}};
  const std::atomic<int> stop{0};
  const int status = runSender(
      {"--gap", "0", dir.file("fw.hex")},
      [&] { return std::make_unique<RefusingSystem>(logind, heldWhileSending); }, stop, console,
      dir.path());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str().rfind("Error: the port did not take message 2 of 4 (MIDIERR_NOTREADY", 0),
            0u)
      << err.str();
  EXPECT_TRUE(heldWhileSending) << logind.log();
  EXPECT_TRUE(logind.waitForLine("released 1", kReleaseTime)) << logind.log();
  // The report says what the lock holds off, the lid among it.
  EXPECT_NE(out.str().find("\nAwake:     kept awake until the transfer ends (suspend, hibernation, "
                           "the idle action, shutdown, closing the lid and the suspend and "
                           "hibernate keys held off)\n"),
            std::string::npos)
      << out.str();
}

}  // namespace
