// --wait in the run sequence, on a MIDI system of the test's own whose port
// and watch a script drives: a port is used only once it has stood half a
// second after the last change the watch reported, the ports are listed
// again every 2 s whatever the watch says, and a watch that can hear nothing
// more leaves the wait to a timer. On any machine, whatever its MIDI systems.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "send_cli/send_command.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const kWaiting =
    "Waiting for a MIDI port matching \"fake\" (put the device into its bootloader; Ctrl-C "
    "stops)...\n";
constexpr milliseconds kSettle(500);

/// What the watch hears of the world.
enum class Hearing {
  kEveryChange,  ///< each change the script makes
  kNothing,      ///< nothing, ever: a watch gone deaf
  kFails,        ///< it can hear nothing more from the start (PortWatchEnd::kFailed)
};

/// The script's world: whether the port is there, the changes made to it,
/// and when the first message reached it.
struct World {
  std::mutex mutex;
  bool portThere = false;
  int changes = 0;
  Clock::time_point lastChange;
  Clock::time_point firstMessage;
  Hearing hearing = Hearing::kEveryChange;

  /// The port comes (or, already there, drops and comes back at once).
  void change() {
    std::lock_guard<std::mutex> lock(mutex);
    portThere = true;
    ++changes;
    lastChange = Clock::now();
  }
};

class ScriptedWatch : public PortWatch {
 public:
  explicit ScriptedWatch(World& world) : world_(world) {}
  PortWatchEnd waitForChange(Clock::time_point until, const std::atomic<int>& stop) override {
    if (world_.hearing == Hearing::kFails) return PortWatchEnd::kFailed;
    while (stop.load() == 0) {
      {
        std::lock_guard<std::mutex> lock(world_.mutex);
        if (world_.hearing == Hearing::kEveryChange && world_.changes > heard_) {
          heard_ = world_.changes;
          return PortWatchEnd::kChanged;
        }
      }
      if (Clock::now() >= until) return PortWatchEnd::kDeadline;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return PortWatchEnd::kStopped;
  }

 private:
  World& world_;
  int heard_ = 0;
};

class RecordingPort : public MidiOutputPort {
 public:
  explicit RecordingPort(World& world) : world_(world) {}
  bool send(const std::uint8_t* /*message*/, std::size_t /*size*/, PortError& /*error*/) override {
    std::lock_guard<std::mutex> lock(world_.mutex);
    if (world_.firstMessage == Clock::time_point()) world_.firstMessage = Clock::now();
    return true;
  }
  bool stillThere(PortError& /*error*/) override { return true; }
  bool finish(PortError& /*error*/) override { return true; }
  std::vector<std::string> otherSenders() override { return {}; }

 private:
  World& world_;
};

class ScriptedSystem : public MidiSystem {
 public:
  explicit ScriptedSystem(World& world) : world_(world) {
    std::lock_guard<std::mutex> lock(world.mutex);
    if (world.portThere) ports_.push_back({"fake device:in", "Fake", ""});
  }
  const std::vector<MidiPortInfo>& outputs() const override { return ports_; }
  std::unique_ptr<MidiOutputPort> open(std::size_t /*index*/, PortError& /*error*/) override {
    return std::make_unique<RecordingPort>(world_);
  }
  std::unique_ptr<PortWatch> watchPorts() const override {
    return std::make_unique<ScriptedWatch>(world_);
  }

 private:
  World& world_;
  std::vector<MidiPortInfo> ports_;
};

struct WaitRun {
  int status = -1;
  std::string err;
  Clock::time_point began;
};

/// Runs vorlane-send --wait=`seconds` on a small file while `script` changes `world`.
WaitRun runWaiting(World& world, int seconds, const std::function<void()>& script) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(300)));
  std::ostringstream out;
  std::ostringstream err;
  SenderConsole console{out, err, false, {}};
  const std::atomic<int> stop{0};
  WaitRun run;
  run.began = Clock::now();
  std::thread scripted(script);
  run.status = runSender(
      {"--port", "fake", "--wait=" + std::to_string(seconds), "--gap", "0", dir.file("fw.hex")},
      [&] { return std::make_unique<ScriptedSystem>(world); }, stop, console, dir.path(),
      [](const SleepRequest&) { return SleepInhibition{nullptr, "a test"}; });
  scripted.join();
  run.err = err.str();
  return run;
}

// A port that drops and comes back while it settles, as a device does that
// re-enumerates entering its bootloader, keeps its name and identity: only
// the changes the watch reports tell it, and each starts the half second
// again.
TEST(WaitForPort, APortIsUsedOnlyHalfASecondAfterTheLastChange) {
  World world;
  const WaitRun run = runWaiting(world, 10, [&] {
    std::this_thread::sleep_for(milliseconds(200));
    for (int change = 0; change < 3; ++change) {
      world.change();
      std::this_thread::sleep_for(milliseconds(300));
    }
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kWaiting);
  std::lock_guard<std::mutex> lock(world.mutex);
  ASSERT_NE(world.firstMessage, Clock::time_point());
  EXPECT_GE(world.firstMessage - world.lastChange, kSettle)
      << std::chrono::duration_cast<milliseconds>(world.firstMessage - world.lastChange).count()
      << " ms after the last change";
}

// A watch that hears nothing, or can hear nothing more, does not make the
// wait endless: the ports are listed again every 2 s, or on a timer.
TEST(WaitForPort, APortTheWatchDoesNotTellIsFoundAllTheSame) {
  const struct {
    Hearing hearing;
    const char* what;
    milliseconds within;
  } cases[] = {
      {Hearing::kNothing, "a deaf watch", milliseconds(2000) + kSettle + milliseconds(1500)},
      {Hearing::kFails, "a failed watch", milliseconds(300) + kSettle + milliseconds(1500)},
  };
  for (const auto& c : cases) {
    World world;
    world.hearing = c.hearing;
    const WaitRun run = runWaiting(world, 10, [&] {
      std::this_thread::sleep_for(milliseconds(300));
      world.change();
    });
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.err;
    EXPECT_EQ(run.err, kWaiting) << c.what;
    std::lock_guard<std::mutex> lock(world.mutex);
    ASSERT_NE(world.firstMessage, Clock::time_point()) << c.what;
    EXPECT_LT(world.firstMessage - run.began, c.within) << c.what;
    EXPECT_GE(world.firstMessage - world.lastChange, kSettle) << c.what;
  }
  World none;
  const WaitRun timedOut = runWaiting(none, 1, [] {});
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_EQ(timedOut.err, std::string(kWaiting) +
                              "Error: no MIDI output port matching \"fake\" appeared within 1 s. "
                              "Nothing was sent.\n");
}

}  // namespace
