// The sender's driver and run sequence against a fake port: what the user is
// told and the exit status for each way a port can fail or vanish, and the
// pace with a port that returns at once and one that holds each message for
// its time on the cable.
#include "sender/send_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "sender/port_lock.h"
#include "send_cli/send_command.h"
#include "sysex/sysex_stream.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Clock = std::chrono::steady_clock;

/// How the fake port behaves; message numbers count from 1, 0 for never.
struct PortScript {
  PortError openError;              ///< open() fails with this, unless kNone
  std::size_t goneBefore = 0;       ///< stillThere() fails before this message
  PortFault goneFault = PortFault::kGone;  ///< ... and after the last, with this fault
  std::size_t failAt = 0;           ///< send() fails on this message ...
  PortError sendError;              ///< ... with this
  bool goneAfterLast = false;       ///< stillThere() fails after the last message
  bool finishFails = false;         ///< finish() reports the port gone
  std::vector<std::string> others;  ///< otherSenders()
  std::size_t signalAt = 0;         ///< a stop request comes while this message is sent ...
  int signal = 0;                   ///< ... for this signal
  bool holds = false;               ///< send() returns after the message's wire time ...
  Microseconds holdsLonger{0};      ///< ... and this much more
  bool takesAhead = false;          ///< takesAheadOfTheCable()
  std::size_t lostMessage = 0;      ///< stillThere() finds afterwards this message lost
  /// The device pulled out as the last message leaves, which stillThere()
  /// notices only this long after the port took that message; 0 for never.
  Microseconds pullNoticedAfter{0};
};

/// What the fake port saw, and the stand-in for keeping the machine awake.
struct PortLog {
  std::vector<Bytes> messages;
  std::vector<Clock::time_point> starts;
  std::vector<Clock::time_point> taken;
  /// Whether the machine was kept awake as each message went out.
  std::vector<bool> awakeWhileSending;
  /// Whether the machine is kept awake now, how often that was asked for, and what for.
  bool awake = false;
  int awakeAsked = 0;
  SleepRequest awakeRequest;
};

/// Keeps the fake machine awake while it lives.
class FakeInhibitor : public SleepInhibitor {
 public:
  explicit FakeInhibitor(PortLog& log) : log_(log) { log_.awake = true; }
  ~FakeInhibitor() override { log_.awake = false; }
  FakeInhibitor(const FakeInhibitor&) = delete;
  FakeInhibitor& operator=(const FakeInhibitor&) = delete;

 private:
  PortLog& log_;
};

/// Keeps the fake machine awake, noted in `log`; refuses with `whyNot` when given.
SleepInhibitorSource keepAwakeIn(PortLog& log, const std::string& whyNot = "") {
  return [&log, whyNot](const SleepRequest& request) {
    ++log.awakeAsked;
    log.awakeRequest = request;
    if (!whyNot.empty()) return SleepInhibition{nullptr, whyNot};
    return SleepInhibition{std::make_unique<FakeInhibitor>(log), ""};
  };
}

class FakePort : public MidiOutputPort {
 public:
  FakePort(const PortScript& script, PortLog& log, std::atomic<int>* stop)
      : script_(script), log_(log), stop_(stop) {}

  bool send(const std::uint8_t* message, std::size_t size, PortError& error) override {
    const std::size_t number = log_.messages.size() + 1;
    if (number == script_.failAt) {
      // kNone: the stop request came while the port waited for its device.
      if (script_.sendError.fault == PortFault::kNone && stop_ != nullptr) {
        stop_->store(script_.signal);
      }
      error = script_.sendError;
      return false;
    }
    log_.starts.push_back(Clock::now());
    log_.messages.emplace_back(message, message + size);
    log_.awakeWhileSending.push_back(log_.awake);
    if (script_.holds) std::this_thread::sleep_for(wireTime(size) + script_.holdsLonger);
    log_.taken.push_back(Clock::now());
    if (number == script_.signalAt && stop_ != nullptr) stop_->store(script_.signal);
    return true;
  }

  bool stillThere(PortError& error) override {
    const std::size_t next = log_.messages.size() + 1;
    const bool pullNoticed = script_.pullNoticedAfter > Microseconds(0) && finished_ &&
                             Clock::now() - log_.taken.back() >= script_.pullNoticedAfter;
    const bool gone =
        next == script_.goneBefore || (finished_ && (script_.goneAfterLast || pullNoticed));
    if (gone) error = {script_.goneFault, ""};
    const bool lost = script_.lostMessage > 0 && next > script_.lostMessage;
    if (lost) error = {PortFault::kLostOnItsWay, "JACK lost it on its way"};
    return !gone && !lost;
  }

  bool finish(PortError& error) override {
    finished_ = true;
    if (script_.finishFails) error = {PortFault::kGone, ""};
    return !script_.finishFails;
  }

  std::vector<std::string> otherSenders() override { return script_.others; }

  bool takesAheadOfTheCable() const override { return script_.takesAhead; }

 private:
  const PortScript& script_;
  PortLog& log_;
  std::atomic<int>* const stop_;
  bool finished_ = false;
};

class FakeSystem : public MidiSystem {
 public:
  FakeSystem(const PortScript& script, PortLog& log, std::atomic<int>* stop)
      : script_(script), log_(log), stop_(stop) {}
  const std::vector<MidiPortInfo>& outputs() const override { return ports_; }
  std::unique_ptr<MidiOutputPort> open(std::size_t /*index*/, PortError& error) override {
    if (script_.openError.fault != PortFault::kNone) {
      error = script_.openError;
      return nullptr;
    }
    return std::make_unique<FakePort>(script_, log_, stop_);
  }

 private:
  const std::vector<MidiPortInfo> ports_ = {{"fake device:in", "Fake", ""}};
  const PortScript& script_;
  PortLog& log_;
  std::atomic<int>* const stop_;
};

/// What a run of vorlane-send on the fake port left.
struct FakeRun {
  int status = -1;
  std::string out;
  std::string err;
  PortLog log;
};

/// Runs vorlane-send on `dir`'s fw.hex without a gap, on a fake port that
/// follows `script`, its lock in `dir`, standard error a terminal or not; the
/// machine kept awake by a stand-in, which refuses with `whyNot` when given.
FakeRun runOnFakePort(const TempDir& dir, const PortScript& script, bool terminal = false,
                      const std::string& whyNot = "") {
  FakeRun run;
  std::atomic<int> stop{0};
  std::ostringstream out;
  std::ostringstream err;
  SenderConsole console{out, err, terminal, {}};
  run.status = runSender(
      {"--gap", "0", dir.file("fw.hex")},
      [&] { return std::make_unique<FakeSystem>(script, run.log, &stop); }, stop, console,
      dir.path(), keepAwakeIn(run.log, whyNot));
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Scripts for the table below.
PortScript openFails(PortFault fault, const std::string& detail = "") {
  PortScript script;
  script.openError = {fault, detail};
  return script;
}
PortScript goneBefore(std::size_t message) {
  PortScript script;
  script.goneBefore = message;
  return script;
}
PortScript sendFails(std::size_t message, PortFault fault, const std::string& detail = "") {
  PortScript script;
  script.failAt = message;
  script.sendError = {fault, detail};
  return script;
}
PortScript goneAfterLast() {
  PortScript script;
  script.goneAfterLast = true;
  return script;
}
PortScript removedBefore(std::size_t message) {
  PortScript script = goneBefore(message);
  script.goneFault = PortFault::kRemoved;
  return script;
}
PortScript removedAfterLast() {
  PortScript script = goneAfterLast();
  script.goneFault = PortFault::kRemoved;
  return script;
}
PortScript finishFails() {
  PortScript script;
  script.finishFails = true;
  return script;
}
PortScript othersSending(const std::vector<std::string>& others) {
  PortScript script;
  script.others = others;
  return script;
}
PortScript lostAfterSending(std::size_t message) {
  PortScript script;
  script.lostMessage = message;
  return script;
}
PortScript signalWhileSending(std::size_t message, int signal) {
  PortScript script;
  script.signalAt = message;
  script.signal = signal;
  return script;
}
PortScript stopWhileWaiting(std::size_t message, int signal) {
  PortScript script = sendFails(message, PortFault::kNone);
  script.signal = signal;
  return script;
}

const char* const kIncomplete =
    "The device now holds an incomplete firmware: send the whole file again.\n";
const char* const kReconnect =
    "The device now holds an incomplete firmware: reconnect it and send the whole file again.\n";

// Each way a port fails or vanishes, as the user reads it, with the exit
// status and the messages the port took. The file: 2 blocks, 4 messages.
TEST(SendOutcomes, EachFaultIsToldWithHowFarItGot) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(300)));
  const std::string gone = "Error: the MIDI port \"fake device:in\" went away ";
  const std::string removed =
      "Error: the connection to the MIDI port \"fake device:in\" was removed by another program ";
  const struct {
    const char* comment;
    PortScript script;
    int status;
    std::string err;
    std::size_t taken;
  } cases[] = {
      {"all well", PortScript(), 0, "", 4},
      {"gone on opening", openFails(PortFault::kGone), 1,
       gone + "before the first message. Nothing was sent.\n", 0},
      {"held by another program", openFails(PortFault::kInUse), 1,
       "Error: MIDI output port \"fake device:in\" is in use by another program: close it (a "
       "DAW, a MIDI monitor) and try again.\n",
       0},
      {"refused on opening", openFails(PortFault::kFailed, "MMSYSERR_NODRIVER: no driver"), 1,
       "Error: MIDI output port \"fake device:in\" cannot be opened (MMSYSERR_NODRIVER: no "
       "driver).\n",
       0},
      {"gone before the first message", goneBefore(1), 1,
       gone + "before the first message. Nothing was sent.\n", 0},
      {"gone before message 3", goneBefore(3), 1, gone + "after message 2 of 4. " + kReconnect, 2},
      {"gone while message 3 is sent", sendFails(3, PortFault::kGone), 1,
       gone + "after message 2 of 4. " + kReconnect, 2},
      {"gone after the last message", goneAfterLast(), 1,
       gone + "after message 4 of 4. " + kReconnect, 4},
      {"the last message not delivered", finishFails(), 1,
       gone + "after message 4 of 4. " + kReconnect, 4},
      {"connection removed on opening", openFails(PortFault::kRemoved), 1, removed +
       "before the first message. Nothing was sent.\n", 0},
      {"connection removed before the first message", removedBefore(1), 1,
       removed + "before the first message. Nothing was sent.\n", 0},
      {"connection removed before message 3", removedBefore(3), 1,
       removed + "after message 2 of 4. " + kIncomplete, 2},
      {"connection removed while message 3 is sent", sendFails(3, PortFault::kRemoved), 1,
       removed + "after message 2 of 4. " + kIncomplete, 2},
      {"connection removed after the last message", removedAfterLast(), 1,
       removed + "after message 4 of 4. " + kIncomplete, 4},
      {"message 1 refused", sendFails(1, PortFault::kFailed, "MMSYSERR_NODRIVER: no driver"), 1,
       "Error: the port did not take message 1 of 4 (MMSYSERR_NODRIVER: no driver). Nothing was "
       "sent.\n",
       0},
      {"message 3 refused", sendFails(3, PortFault::kFailed, "MMSYSERR_NODRIVER: no driver"), 1,
       std::string("Error: the port did not take message 3 of 4 (MMSYSERR_NODRIVER: no "
                   "driver). ") +
           kIncomplete,
       2},
      {"message 1 lost on its way, found afterwards", lostAfterSending(1), 1,
       std::string("Error: the port did not take message 1 of 4 (JACK lost it on its way). ") +
           kIncomplete,
       1},
      {"the last message lost on its way", lostAfterSending(4), 1,
       std::string("Error: the port did not take message 4 of 4 (JACK lost it on its way). ") +
           kIncomplete,
       4},
      {"another sender into the port", othersSending({"keyboard:out"}), 0,
       "Warning: keyboard:out also sends to \"fake device:in\": its messages will reach the "
       "device between vorlane-send's (a DAW's clock, a keyboard). If the device does not take "
       "the firmware, stop keyboard:out and send the file again.\n",
       4},
      {"SIGTERM while message 2 goes out", signalWhileSending(2, SIGTERM), 143,
       std::string("Stopped after message 2 of 4. ") + kIncomplete, 2},
      {"SIGINT while the port waits for its device to take message 3", stopWhileWaiting(3, SIGINT),
       130, std::string("Stopped after message 2 of 4. ") + kIncomplete, 2},
      {"SIGHUP while message 4 goes out", signalWhileSending(4, SIGHUP),
       0,  // the last message went out: nothing is left to stop
       "", 4},
  };
  for (const auto& c : cases) {
    const FakeRun run = runOnFakePort(dir, c.script);
    const PortLog& log = run.log;
    EXPECT_EQ(run.status, c.status) << c.comment;
    EXPECT_EQ(run.err, c.err) << c.comment;
    EXPECT_EQ(log.messages.size(), c.taken) << c.comment;
    // Kept awake once the port is open, through every message, let go at every end.
    EXPECT_EQ(log.awakeAsked, c.script.openError.fault == PortFault::kNone ? 1 : 0) << c.comment;
    EXPECT_EQ(log.awakeWhileSending, std::vector<bool>(log.messages.size(), true)) << c.comment;
    EXPECT_FALSE(log.awake) << c.comment;
    const bool sent = run.out.find("Sent 2 blocks in 4 messages") != std::string::npos;
    EXPECT_EQ(sent, c.status == 0) << c.comment << "\n" << run.out;
  }
}

// The machine is kept awake for vorlane-send, sending to the port named.
// Where it cannot be, the transfer goes ahead, and a terminal is told why in
// one line before the progress line; a log file is not.
TEST(SendOutcomes, AMachineThatCannotBeKeptAwakeIsToldOnATerminalOnly) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(300)));
  for (bool terminal : {false, true}) {
    const FakeRun run =
        runOnFakePort(dir, PortScript(), terminal, "no system bus: No such file or directory");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.log.messages.size(), 4u);
    EXPECT_EQ(run.log.awakeRequest.who, "vorlane-send");
    EXPECT_EQ(run.log.awakeRequest.why, "Sending firmware to fake device:in");
    const std::string warning =
        "Warning: the machine is not kept awake during the transfer (no system bus: No such file "
        "or directory): do not let it sleep before the transfer ends.\n";
    EXPECT_EQ(run.err.rfind(warning, 0) == 0, terminal) << run.err;
    EXPECT_EQ(run.err.find(warning, 1), std::string::npos) << run.err;
  }
}

/// A machine whose MIDI systems list no port, each for its reason.
class PortlessSystem : public MidiSystem {
 public:
  explicit PortlessSystem(std::vector<MidiApiAnswer> answers) : answers_(std::move(answers)) {}
  const std::vector<MidiPortInfo>& outputs() const override { return ports_; }
  std::unique_ptr<MidiOutputPort> open(std::size_t /*index*/, PortError& error) override {
    error = {PortFault::kGone, ""};
    return nullptr;
  }
  std::vector<MidiApiAnswer> portlessApis() const override { return answers_; }

 private:
  const std::vector<MidiPortInfo> ports_;
  const std::vector<MidiApiAnswer> answers_;
};

// Without a port, --list and a transfer say what each MIDI system tried
// answered, in the system's words, with what to do about it.
TEST(SendOutcomes, WithoutAPortEachMidiSystemsAnswerIsTold) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(300)));
  using Kind = MidiApiAnswer::Kind;
  const std::vector<MidiApiAnswer> answers = {
      {"ALSA", Kind::kNoAccess, "cannot open /dev/snd/seq: Permission denied", "audio"},
      {"ALSA", Kind::kNoAccess, "cannot open /dev/snd/seq: Permission denied", ""},
      {"ALSA", Kind::kNoDevice, "cannot open /dev/snd/seq: No such file or directory", ""},
      {"ALSA", Kind::kFailed, "cannot open the sequencer: Invalid argument", ""},
      {"ALSA", Kind::kNoPort, "", ""},
      {"Jack", Kind::kNoServer, "", ""},
      {"Jack", Kind::kNoPort, "", ""},
      {"Jack", Kind::kNotBuiltIn, "", ""},
  };
  const std::string told =
      "  ALSA: cannot open /dev/snd/seq: Permission denied. Only the group audio may use it: add "
      "yourself to it with \"sudo adduser $USER audio\", log in again, then try again.\n"
      "  ALSA: cannot open /dev/snd/seq: Permission denied. Ask the machine's administrator for "
      "access to it.\n"
      "  ALSA: cannot open /dev/snd/seq: No such file or directory. The kernel's MIDI sequencer is "
      "not loaded: load it with \"sudo modprobe snd-seq\", then try again.\n"
      "  ALSA: cannot open the sequencer: Invalid argument.\n"
      "  ALSA: no output port.\n"
      "  Jack: no server is running.\n"
      "  Jack: no output port.\n"
      "  Jack: not built into this vorlane-send.\n";
  const struct {
    std::vector<std::string> arguments;
    std::vector<MidiApiAnswer> answers;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--list"}, answers, 0, "No MIDI output port found. The MIDI systems tried:\n" + told, ""},
      {{"fw.hex"},
       answers,
       1,
       "",
       "Error: no MIDI output port found. Connect the MIDI interface and try again.\n"
       "The MIDI systems tried:\n" +
           told},
      // A system that tells nothing more (Windows).
      {{"--list"}, {}, 0, "No MIDI output port found.\n", ""},
      {{"fw.hex"},
       {},
       1,
       "",
       "Error: no MIDI output port found. Connect the MIDI interface and try again.\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    SenderConsole console{out, err, false, {}};
    const std::atomic<int> stop{0};
    std::vector<std::string> arguments = c.arguments;
    if (arguments.front() == "fw.hex") arguments.front() = dir.file("fw.hex");
    const int status = runSender(
        arguments, [&] { return std::make_unique<PortlessSystem>(c.answers); }, stop, console, dir.path());
    EXPECT_EQ(status, c.status) << c.arguments.front();
    EXPECT_EQ(out.str(), c.out) << c.arguments.front();
    EXPECT_EQ(err.str(), c.err) << c.arguments.front();
  }
}

// A stop request that is already there when the run begins: nothing goes
// out, and the exit status is 128 + the signal's number.
TEST(SendOutcomes, AStopBeforeTheFirstMessageSendsNothing) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(300)));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    PortLog log;
    PortScript script;
    std::atomic<int> stop{signal};
    std::ostringstream out;
    std::ostringstream err;
    SenderConsole console{out, err, false, {}};
    const int status = runSender(
        {dir.file("fw.hex")}, [&] { return std::make_unique<FakeSystem>(script, log, &stop); },
        stop, console, dir.path(), keepAwakeIn(log));
    EXPECT_EQ(status, 128 + signal);
    EXPECT_EQ(err.str(), "Stopped before the first message. Nothing was sent.\n");
    EXPECT_TRUE(log.messages.empty());
  }
}

/// The warning a run gives when the lock cannot be taken, for `why`.
std::string lockWarning(const std::string& why) {
  return "Warning: no lock keeps a second vorlane-send off \"fake device:in\" (" + why +
         "): make sure no other one sends to it.\n";
}

// A .syx is compared with the HEX file the converter made it from, when that
// file is beside it, before the MIDI system is even opened.
TEST(SendOutcomes, ASyxThatDiffersFromItsHexFileIsRefusedBeforeAPortIsOpened) {
  Bytes firmware = countingBytes(1000);  // 4 blocks, each its own bytes
  for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] ^= static_cast<std::uint8_t>(i >> 8);
  const std::string hex = hexFileFor(firmware);
  const std::string syx = sysexFileFor(firmware);
  const std::size_t block2 = kFrameMessageSize + kDataMessageSize;  // where block 2's message begins
  const std::string lacksBlock2 = syx.substr(0, block2) + syx.substr(block2 + kDataMessageSize);
  const std::string lacksBlock4 =
      syx.substr(0, syx.size() - kFrameMessageSize - kDataMessageSize) +
      syx.substr(syx.size() - kFrameMessageSize);
  TempDir dir;
  const std::string syxPath = dir.file("fw.hex.syx");
  const std::string hexPath = dir.file("fw.hex");
  const std::string refused = "Error: cannot send \"" + syxPath + "\": ";
  const std::string beside = "\"" + hexPath + "\" beside it, the HEX file it is converted from";
  const std::string advice =
      " Convert \"" + hexPath + "\" again and send the new .syx file.\nNothing was sent.\n";
  const std::string noHex = "No HEX file beside it to check against: a .syx carries no block numbers.\n";
  const struct {
    const char* comment;
    std::string syxPath;
    std::string syx;
    std::string hexBeside;  // none when empty
    std::string err;        // empty: fit to send, with `reportLine` in the report
    std::string reportLine;
  } cases[] = {
      {"one whole data message missing", syxPath, lacksBlock2, hex,
       refused + "it does not match " + beside + ": block 2 (address 0x00100) differs." + advice,
       ""},
      {"the last data message missing", syxPath, lacksBlock4, hex,
       refused + "it does not match " + beside +
           ": block 4 (address 0x00300) is missing from the .syx file, which has 3 blocks to the "
           "HEX file's 4." + advice,
       ""},
      {"a HEX file beside it that is refused itself", syxPath, syx, ":0100000001FF\n",
       refused + beside +
           ", is refused: line 1, column 12: the checksum is 0xFF, but the record's bytes need "
           "0xFE; the .syx file was not made from it as it is now. Mend \"" + hexPath +
           "\" and convert it again.\nNothing was sent.\n",
       ""},
      {"the same blocks", syxPath, syx, hex, "",
       "Checked against \"" + hexPath + "\" beside it: the same 4 blocks.\n"},
      {"no HEX file beside it", syxPath, lacksBlock2, "", "", noHex},
      {"not named as the converter names it", dir.file("firmware.syx"), lacksBlock2, hex, "", noHex},
  };
  for (const auto& c : cases) {
    writeFile(c.syxPath, c.syx);
    std::filesystem::remove(hexPath);
    if (!c.hexBeside.empty()) writeFile(hexPath, c.hexBeside);
    PortLog log;
    PortScript script;
    std::atomic<int> stop{0};
    bool systemOpened = false;
    std::ostringstream out;
    std::ostringstream err;
    SenderConsole console{out, err, false, {}};
    // A file that passes is only looked at: a dry run shows its report.
    const std::vector<std::string> arguments =
        c.err.empty() ? std::vector<std::string>{"--dry-run", c.syxPath}
                      : std::vector<std::string>{c.syxPath};
    const int status = runSender(
        arguments,
        [&] {
          systemOpened = true;
          return std::make_unique<FakeSystem>(script, log, &stop);
        },
        stop, console, dir.path());
    if (!c.err.empty()) {
      EXPECT_EQ(err.str(), c.err) << c.comment;
      EXPECT_EQ(status, 1) << c.comment;
      EXPECT_FALSE(systemOpened) << c.comment;
      EXPECT_EQ(out.str(), "") << c.comment;
    } else {
      EXPECT_EQ(status, 0) << c.comment << ": " << err.str();
      EXPECT_NE(out.str().find(")\n" + c.reportLine + "Port:"), std::string::npos)
          << c.comment << ": " << out.str();
    }
  }
}

// The lock lives in a folder everybody may write to: a symbolic link
// planted under its name is not followed (the run goes ahead without the
// lock, and says so), and a hard link to someone's file is locked as it is, its mode and
// bytes untouched.
TEST(SendOutcomes, ALinkPlantedAsTheLockFileIsLeftAlone) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(300)));
  const std::string lockFile = dir.file(portLockName({"fake device:in", "Fake", "", ""}));
  const std::string victim = dir.file("victim");
  for (bool symbolic : {true, false}) {
    writeFile(victim, "private");
    std::filesystem::permissions(
        victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(lockFile);
    if (symbolic) {
      std::filesystem::create_symlink(victim, lockFile);
    } else {
      std::filesystem::create_hard_link(victim, lockFile);
    }
    const FakeRun run = runOnFakePort(dir, PortScript());
    const char* what = symbolic ? "a symbolic link" : "a hard link";
    EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
    // Without the lock, the run says so in one line and goes ahead.
    EXPECT_EQ(run.err, symbolic ? lockWarning(lockFile + " is a symbolic link") : "") << what;
    EXPECT_EQ(run.log.messages.size(), 4u) << what;
    EXPECT_EQ(std::filesystem::status(victim).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << what;
    EXPECT_EQ(readFile(victim), "private") << what;
  }
}

// A port's lock is named after its identity: its API, where it lives (the
// ALSA client, the JACK server and its user) and its name, not the port's
// own number, so that two interfaces or servers with ports of one name each
// have a lock of their own.
TEST(PortLock, TheNameFollowsThePortsIdentity) {
  const MidiPortInfo port{"USB MIDI:in", "ALSA", "20:0", "client 20"};
  const struct {
    MidiPortInfo other;
    bool same;
  } cases[] = {
      {{"USB MIDI:in", "ALSA", "20:1", "client 20"}, true},
      {{"USB MIDI:in", "ALSA", "24:0", "client 24"}, false},
      {{"USB MIDI:out", "ALSA", "20:0", "client 20"}, false},
      {{"USB MIDI:in", "Jack", "", "client 20"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portLockName(port) == portLockName(c.other), c.same) << c.other.identity();
  }
  const MidiPortInfo jack{"system:midi_playback_1", "Jack", "", "server default of user 1000"};
  MidiPortInfo otherUsers = jack;
  otherUsers.instance = "server default of user 1001";
  EXPECT_NE(portLockName(jack), portLockName(otherUsers));
}

// The lock keeps a second holder off, names the process that holds it, and
// goes with its holder; the file it leaves is readable by every user whatever
// the umask of the run that made it, and a file that only its maker may
// write to (another user's) still serves as the lock.
TEST(PortLock, ASecondHolderIsKeptOffAndTheFileServesEveryUser) {
  TempDir dir;
  const MidiPortInfo port{"fake device:in", "Fake", "", ""};
  const std::string file = dir.file(portLockName(port));
  const mode_t umaskBefore = umask(077);
  {
    const PortLock first(port, dir.path());
    umask(umaskBefore);
    EXPECT_EQ(first.state(), PortLock::State::kTaken);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    const PortLock second(port, dir.path());
    EXPECT_EQ(second.state(), PortLock::State::kHeldElsewhere);
    EXPECT_EQ(second.holder(), static_cast<long>(getpid()));
  }
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  const PortLock next(port, dir.path());
  EXPECT_EQ(next.state(), PortLock::State::kTaken);
  const PortLock another(port, dir.path());
  EXPECT_EQ(another.state(), PortLock::State::kHeldElsewhere);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u) << "a draft of the lock file was left behind";
}

/// A plan of messages of `lengths` bytes.
TransferPlan planOf(const std::vector<std::size_t>& lengths) {
  TransferPlan plan;
  for (std::size_t length : lengths) {
    plan.messages.push_back({plan.stream.size(), length});
    plan.stream.resize(plan.stream.size() + length, 0x42);
  }
  plan.blockCount = lengths.size() - 2;
  return plan;
}

double millis(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// A message goes out no sooner than both its predecessor's start plus its
// wire time plus the gap and its predecessor's completion plus the gap, so a
// port that holds each message until it is on the cable does not count the
// wire time twice: the transfer takes what the estimate says with both.
// Whole data messages make the fault cost half a second, which no late
// wake-up of a loaded machine comes near.
TEST(SendPace, NoMessageEarlyAndTheWireTimeCountedOnce) {
  constexpr std::uint32_t kGapMs = 5;
  const TransferPlan plan = planOf({8, 520, 520, 520, 8});
  const Microseconds estimate = timeToFinish(plan, 0, kGapMs);
  for (bool holds : {false, true}) {
    PortScript script;
    script.holds = holds;
    PortLog log;
    FakePort port(script, log, nullptr);
    const std::atomic<int> stop{0};
    const TransferOutcome result = sendPlan(plan, kGapMs, port, stop, [](std::size_t) {});
    const char* what = holds ? "a port that holds each message" : "a port that returns at once";
    ASSERT_EQ(result.end, TransferEnd::kSent) << what;
    ASSERT_EQ(log.starts.size(), plan.messages.size()) << what;
    for (std::size_t k = 1; k < log.starts.size(); ++k) {
      const std::size_t previous = plan.messages[k - 1].length;
      EXPECT_GE(log.starts[k], log.starts[k - 1] + messageSpacing(previous, kGapMs))
          << what << ", message " << k + 1;
      EXPECT_GE(log.starts[k], log.taken[k - 1] + std::chrono::milliseconds(kGapMs))
          << what << ", message " << k + 1;
    }
    // Counting the wire time twice would add the wire time of every message
    // but the last (502 ms); a loaded machine, or a sanitizer build, adds
    // some 15 ms of late wake-ups. Half the fault's cost tells the two apart.
    Microseconds countedTwice(0);
    for (std::size_t k = 0; k + 1 < plan.messages.size(); ++k) {
      countedTwice += wireTime(plan.messages[k].length);
    }
    const double over = millis(result.elapsed - estimate);
    std::cout << what << ": " << millis(result.elapsed) << " ms for an estimate of "
              << millis(estimate) << " ms\n";
    EXPECT_GE(over, 0) << what;
    EXPECT_LT(over, millis(countedTwice) / 2) << what;
  }
}

// A device pulled out as the last message leaves, behind a hub whose pull
// the kernel notices 250 ms later: on a port that takes bytes ahead of the
// cable, the last look at the port comes after that, so the pull is told,
// never "Sent".
TEST(SendOutcomes, APullNoticedLateAfterTheLastMessageIsToldAheadOfTheCable) {
  const TransferPlan plan = planOf({8, 8});
  PortScript script;
  script.takesAhead = true;
  script.pullNoticedAfter = std::chrono::milliseconds(250);
  PortLog log;
  FakePort port(script, log, nullptr);
  const std::atomic<int> stop{0};
  const TransferOutcome result = sendPlan(plan, 0, port, stop, [](std::size_t) {});
  EXPECT_EQ(result.end, TransferEnd::kPortGone);
  EXPECT_EQ(result.failedMessage, 2u);
  EXPECT_EQ(log.messages.size(), 2u);
}

// A port that takes a message only once it has left the computer (a USB
// interface's raw MIDI device), up to a message's bytes still on their way
// to the cable: a message it took later than its wire time (the device
// stalled) waits its wire time again after being taken, then the gap, so
// that the next one does not follow it on the wire without a gap. A port
// without that waits the gap after taking it only.
TEST(SendPace, AMessageTakenLateAheadOfTheCableWaitsItsWireTimeAgain) {
  constexpr std::uint32_t kGapMs = 5;
  const TransferPlan plan = planOf({8, 520, 520, 8});
  for (bool takesAhead : {false, true}) {
    PortScript script;
    script.holds = true;
    script.holdsLonger = std::chrono::milliseconds(50);
    script.takesAhead = takesAhead;
    PortLog log;
    FakePort port(script, log, nullptr);
    const std::atomic<int> stop{0};
    const TransferOutcome result = sendPlan(plan, kGapMs, port, stop, [](std::size_t) {});
    const char* what = takesAhead ? "a port that takes ahead of the cable" : "another port";
    ASSERT_EQ(result.end, TransferEnd::kSent) << what;
    ASSERT_EQ(log.starts.size(), plan.messages.size()) << what;
    for (std::size_t k = 1; k < log.starts.size(); ++k) {
      const Microseconds wire = wireTime(plan.messages[k - 1].length);
      const auto after = std::chrono::duration_cast<Microseconds>(log.starts[k] - log.taken[k - 1]);
      std::cout << what << ", message " << k + 1 << ": " << millis(after)
                << " ms after its predecessor was taken\n";
      EXPECT_GE(after, (takesAhead ? wire : Microseconds(0)) + std::chrono::milliseconds(kGapMs))
          << what << ", message " << k + 1;
      if (!takesAhead && plan.messages[k - 1].length > 8) {
        // Its wire time counted again would add it all; late wake-ups add far less than half.
        EXPECT_LT(after, std::chrono::milliseconds(kGapMs) + wire / 2)
            << what << ", message " << k + 1;
      }
    }
  }
}

}  // namespace
