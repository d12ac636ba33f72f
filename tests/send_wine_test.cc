// vorlane-send.exe under Wine sending through a stand-in winmm.dll
// (tests/winmm_standin/) that records every message with its time and fails
// on request: the bytes that reach the port, each error the WinMM port layer
// reports and its exit status, and the pace with a driver that marks a
// buffer done at once and one that holds it until its bytes are on the cable.
// VORLANE_STANDIN_EXE names the copy of vorlane-send.exe beside the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "test_support.h"

namespace {

using namespace test_support;

/// The port's name, not ASCII, so that it checks the UTF-16 to UTF-8 turn too.
const std::string kPortName = "Stand-in Ünïcødé";
const std::string kPortLine = "1: " + kPortName + " (Windows MultiMedia)";

/// One message as the stand-in took it.
struct TakenMessage {
  std::int64_t sentAt = 0;   ///< microseconds, when midiOutLongMsg took it
  std::int64_t doneAt = -1;  ///< when its buffer was marked done; -1 never
  Bytes bytes;
};

/// What the stand-in recorded.
struct StandinRecord {
  bool opened = false;
  std::vector<TakenMessage> taken;
  /// Message numbers midiOutLongMsg refused.
  std::vector<unsigned> refused;
  /// Message numbers the stand-in service took and then gave up on.
  std::vector<unsigned> aborted;
  /// "N intact" or "N changed" for each kept header handed back as the port closed.
  std::vector<std::string> late;
  bool reset = false;
  bool closed = false;
};

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

StandinRecord readRecord(const std::string& path) {
  StandinRecord record;
  std::istringstream lines(readFile(path));
  std::string event;
  while (lines >> event) {
    unsigned number = 0;
    std::int64_t time = 0;
    if (event == "open") {
      record.opened = true;
    } else if (event == "close") {
      record.closed = true;
    } else if (event == "reset") {
      lines >> time;
      record.reset = true;
    } else if (event == "sent") {
      std::string hex;
      lines >> number >> time >> hex;
      record.taken.push_back({time, -1, fromHex(hex)});
      EXPECT_EQ(number, record.taken.size() + record.refused.size());
    } else if (event == "done") {
      lines >> number >> time;
      EXPECT_EQ(number, record.taken.size()) << "done for a message that is not the last taken";
      if (!record.taken.empty()) record.taken.back().doneAt = time;
    } else if (event == "refused") {
      lines >> number >> time;
      record.refused.push_back(number);
    } else if (event == "aborted") {
      lines >> number >> time;
      EXPECT_EQ(number, record.taken.size()) << "aborted a message that is not the last taken";
      record.aborted.push_back(number);
    } else if (event == "late") {
      std::string state;
      lines >> number >> time >> state;
      record.late.push_back(std::to_string(number) + " " + state);
    } else {
      ADD_FAILURE() << "unknown event in the stand-in's record: " << event;
      break;
    }
  }
  return record;
}

struct StandinRun {
  ProgramRun program;
  StandinRecord record;
};

/// The command that runs vorlane-send.exe under Wine with `arguments`.
std::vector<std::string> standinCommand(const std::vector<std::string>& arguments) {
  const char* exe = std::getenv("VORLANE_STANDIN_EXE");
  if (exe == nullptr) ADD_FAILURE() << "VORLANE_STANDIN_EXE is not set";
  std::vector<std::string> command = {"wine", exe == nullptr ? "" : exe};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

/// The environment of a run: the stand-in set up by `standin`
/// ("VORLANE_STANDIN_...=value"), recording into `recordName` (removed first).
std::vector<std::string> standinEnvironment(const TempDir& dir, const std::string& recordName,
                                            std::vector<std::string> standin) {
  std::remove(dir.file(recordName).c_str());
  standin.push_back("VORLANE_STANDIN_RECORD=" + recordName);
  standin.push_back("VORLANE_STANDIN_PORT=" + kPortName);
  // Only a winmm.dll that is not Wine's own: the stand-in beside the .exe;
  // the DLLs the test run leaves out stay out.
  const char* overrides = std::getenv("WINEDLLOVERRIDES");
  standin.push_back("WINEDLLOVERRIDES=" + std::string(overrides == nullptr ? "" : overrides) +
                    ";winmm=n");
  return standin;
}

/// What a finished run left, its console text with LF line ends.
StandinRun finished(ProgramRun program, const TempDir& dir, const std::string& recordName) {
  program.out = withLfLineEnds(program.out);
  program.err = withLfLineEnds(program.err);
  return {program, readRecord(dir.file(recordName))};
}

/// Runs vorlane-send.exe with `arguments` in `dir`, the stand-in set up by `standin`.
StandinRun runWithStandin(const TempDir& dir, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& standin = {}) {
  const std::string recordName = "standin-record.txt";
  const std::vector<std::string> environment = standinEnvironment(dir, recordName, standin);
  return finished(runProgram(standinCommand(arguments), dir.path(), environment), dir, recordName);
}

/// The report vorlane-send prints before sending `file`, a .syx file with
/// no HEX file beside it, to the stand-in; `figures` is the text of its lines
/// Blocks to Transfer after their names.
std::string reportFor(const std::string& file, const char* const (&figures)[3]) {
  return "File:      " + file + " (SysEx stream)\n" +
         "No HEX file beside it to check against: a .syx carries no block numbers.\n" +
         "Port:      " + kPortLine + "\n" + "Blocks:    " + figures[0] + "\n" +
         "CRC-32:    " + figures[1] + "\n" + "Transfer:  " + figures[2] + "\n";
}

/// Microseconds the pace gives a message of `bytes` on a MIDI cable: 31250
/// baud, 11 bits a byte (two stop bits).
std::int64_t wireMicros(std::size_t bytes) { return static_cast<std::int64_t>(bytes) * 352; }

/// The messages of the file at `path`.
std::vector<Bytes> messagesIn(const std::string& path) {
  const std::string file = readFile(path);
  return messagesOf(Bytes(file.begin(), file.end()));
}

/// A .syx file of `blocks` data blocks in `dir`, its name returned.
std::string writeFirmware(const TempDir& dir, std::size_t blocks) {
  constexpr std::size_t kBlockSize = 256;
  const std::string name = "fw-" + std::to_string(blocks) + ".syx";
  writeFile(dir.file(name), sysexFileFor(countingBytes(blocks * kBlockSize - 7, 0x21)));
  return name;
}

TEST(SendWine, SendsTheFileByteForByteOneWholeMessageEachCall) {
  TempDir dir;
  const std::string file = writeFirmware(dir, 6);
  const std::vector<Bytes> messages = messagesIn(dir.file(file));
  const StandinRun run = runWithStandin(dir, {"--gap", "0", file});
  const std::string sent = "Sent 6 blocks in 8 messages in ";
  EXPECT_EQ(run.program.out.substr(0, run.program.out.rfind(sent) + sent.size()),
            reportFor(file, {"6 in 8 messages, 1536 bytes of flash", "634004f1",
                             "1.1 s at a gap of 0 ms"}) +
                sent);
  EXPECT_EQ(run.program.err, "");
  EXPECT_EQ(run.program.status, 0);
  EXPECT_TRUE(run.record.opened);
  ASSERT_EQ(run.record.taken.size(), messages.size());
  Bytes all;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(run.record.taken[i].bytes, messages[i]) << "message " << i + 1;
    all.insert(all.end(), run.record.taken[i].bytes.begin(), run.record.taken[i].bytes.end());
  }
  EXPECT_EQ(std::string(all.begin(), all.end()), readFile(dir.file(file)));
  EXPECT_TRUE(run.record.closed);
}

TEST(SendWine, EachFailureIsToldWithHowFarItGot) {
  TempDir dir;
  const std::string file = writeFirmware(dir, 3);  // five messages
  const std::vector<Bytes> messages = messagesIn(dir.file(file));
  const std::string port = "\"" + kPortName + "\"";
  const std::string incomplete =
      "The device now holds an incomplete firmware: send the whole file again.\n";
  const std::string goneBefore =
      "Error: the MIDI port " + port + " went away before the first message. Nothing was sent.\n";
  const std::string goneAfter = "Error: the MIDI port " + port + " went away after message ";
  const std::string reconnect =
      " of 5. The device now holds an incomplete firmware: reconnect it and send the whole file "
      "again.\n";
  const struct {
    const char* comment;
    std::vector<std::string> standin;
    std::string err;
    struct {
      std::size_t taken;  ///< messages the stand-in took
      unsigned refused;   ///< the message it refused, 0 for none
      bool reset;         ///< whether the sender reset the port (midiOutReset)
    } seen;
  } cases[] = {
      {"another program holds the port",
       {"VORLANE_STANDIN_OPEN_ERROR=4"},  // MMSYSERR_ALLOCATED
       "Error: MIDI output port " + port +
           " is in use by another program: close it (a DAW, a MIDI monitor) and try again.\n",
       {0, 0, false}},
      {"the device unplugged as the port opens",
       {"VORLANE_STANDIN_AT_OPEN=unplug"},
       goneBefore,
       {0, 0, false}},
      {"another device takes the port's place as it opens",
       {"VORLANE_STANDIN_AT_OPEN=replace"},
       goneBefore,
       {0, 0, false}},
      {"the driver refuses to open the port",
       {"VORLANE_STANDIN_OPEN_ERROR=7"},  // MMSYSERR_NOMEM
       "Error: MIDI output port " + port +
           " cannot be opened (MMSYSERR_NOMEM: the stand-in driver is out of memory).\n",
       {0, 0, false}},
      {"message 3 refused, the device still there",
       {"VORLANE_STANDIN_FAIL_MESSAGE=3", "VORLANE_STANDIN_FAIL_ERROR=67"},  // MIDIERR_NOTREADY
       "Error: the port did not take message 3 of 5 (MIDIERR_NOTREADY: the stand-in port is "
       "busy). " +
           incomplete,
       {2, 3, false}},
      {"message 1 refused",
       {"VORLANE_STANDIN_FAIL_MESSAGE=1", "VORLANE_STANDIN_FAIL_ERROR=67"},
       "Error: the port did not take message 1 of 5 (MIDIERR_NOTREADY: the stand-in port is "
       "busy). Nothing was sent.\n",
       {0, 1, false}},
      // A device unplugged the moment it was handed a message.
      {"message 3 fails with MMSYSERR_NODRIVER",
       {"VORLANE_STANDIN_FAIL_MESSAGE=3"},
       goneAfter + "2" + reconnect,
       {2, 3, false}},
      {"the device unplugged after message 3",
       {"VORLANE_STANDIN_UNPLUG_AFTER=3"},
       goneAfter + "3" + reconnect,
       {3, 0, false}},
      {"the device unplugged after the last message",
       {"VORLANE_STANDIN_UNPLUG_AFTER=5"},
       goneAfter + "5" + reconnect,
       {5, 0, false}},
      // The driver took message 1 and never gives it back: the message is
      // left with it, never reset, which would send note-offs behind it.
      {"a driver that never marks a buffer done",
       {"VORLANE_STANDIN_DRIVER=never"},
       "Error: the port did not take message 1 of 5 (the driver never finished the message; "
       "waited 3 s). The device now holds an incomplete firmware: send the whole file again.\n",
       {1, 0, false}},
  };
  for (const auto& c : cases) {
    const StandinRun run = runWithStandin(dir, {"--gap", "0", file}, c.standin);
    EXPECT_EQ(run.program.err, c.err) << c.comment;
    EXPECT_EQ(run.program.out, reportFor(file, {"3 in 5 messages, 768 bytes of flash", "513d534d",
                                                "0.6 s at a gap of 0 ms"}))
        << c.comment;
    EXPECT_EQ(run.program.status, 1) << c.comment;
    ASSERT_EQ(run.record.taken.size(), c.seen.taken) << c.comment;
    for (std::size_t i = 0; i < c.seen.taken; ++i) {
      EXPECT_EQ(run.record.taken[i].bytes, messages[i]) << c.comment;
    }
    EXPECT_EQ(run.record.refused,
              c.seen.refused == 0 ? std::vector<unsigned>{} : std::vector<unsigned>{c.seen.refused})
        << c.comment;
    EXPECT_EQ(run.record.reset, c.seen.reset) << c.comment;
    // Whatever happened, a port that opened is closed again.
    EXPECT_EQ(run.record.closed, run.record.opened) << c.comment;
  }
}

// --wait on Windows, which looks at the device list: a device plugged in
// 2 s after vorlane-send starts gets the whole file, after the wait and the
// settle; one that never comes ends the wait at its limit, nothing sent.
TEST(SendWine, WaitSendsOnceTheDeviceIsPluggedIn) {
  TempDir dir;
  const std::string file = writeFirmware(dir, 2);
  const std::vector<Bytes> messages = messagesIn(dir.file(file));
  const std::string waiting =
      "Waiting for a MIDI port matching \"ünïcødé\" (put the device into its bootloader; Ctrl-C "
      "stops)...\n";
  const StandinRun late =
      runWithStandin(dir, {"--port", "ünïcødé", "--wait=60", "--gap", "0", file},
                     {"VORLANE_STANDIN_PLUG_IN_AFTER=2000"});
  EXPECT_EQ(late.program.status, 0) << late.program.err;
  EXPECT_EQ(late.program.err, waiting);
  EXPECT_NE(late.program.out.find("\nSent 2 blocks in 4 messages in "), std::string::npos)
      << late.program.out;
  ASSERT_EQ(late.record.taken.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(late.record.taken[i].bytes, messages[i]) << "message " << i + 1;
  }

  const StandinRun never = runWithStandin(dir, {"--port", "another", "--wait=2", file});
  EXPECT_EQ(never.program.status, 1);
  EXPECT_EQ(never.program.err,
            "Waiting for a MIDI port matching \"another\" (put the device into its bootloader; "
            "Ctrl-C stops)...\n"
            "Error: no MIDI output port matching \"another\" appeared within 2 s. Nothing was "
            "sent.\n");
  EXPECT_FALSE(never.record.opened);
}

// Windows' new MIDI service: each buffer marked done inside the call once
// the service has read it; a call it reads nothing of for 1 s fails with
// MMSYSERR_ERROR after its bytes went into the service's pipe, and every
// call after it fails at once. The sender sends whole where the service
// reads; on the abort it names the message, never says nothing was sent
// (the bytes may reach the device), never hands that message over again,
// and ends at once. A service that keeps the aborted message's header
// (MIDIERR_STILLPLAYING) finds it, and its bytes, untouched when it hands it
// back late as the port closes: the sender never freed it.
TEST(SendWine, TheNewMidiServiceSendsWholeAndItsAbortIsTold) {
  constexpr std::chrono::seconds kLongestRun(30);  // Wine's start, 1 s of abort, a margin
  TempDir dir;
  const std::string file = writeFirmware(dir, 3);  // five messages
  const std::vector<Bytes> messages = messagesIn(dir.file(file));
  const std::string incomplete =
      "The device now holds an incomplete firmware: send the whole file again.\n";
  const std::string refusedMessage = "Error: the port did not take message ";
  // Followed by the way back to the old MIDI stack, on which such updates go through.
  const std::string aborted =
      " of 5 (MMSYSERR_ERROR: Unspecified error.). " + incomplete +
      "Windows' new MIDI service aborted the message: switch WinMM back to its old MIDI stack "
      "(the registry value UseLegacyMidi that Microsoft's documentation of the service "
      "describes), then send the whole file again.\n";
  const struct {
    const char* comment;
    std::vector<std::string> standin;
    std::string out;  ///< after the report
    std::string err;
    int status;
    unsigned stalledAt;             ///< the message the service gave up on, 0 for none
    std::vector<std::string> late;  ///< the kept header handed back as the port closed
  } cases[] = {
      {"the service reads every message", {}, "Sent 3 blocks in 5 messages in ", "", 0, 0, {}},
      {"the service reads nothing from message 3 on",
       {"VORLANE_STANDIN_SERVICE_STALL=3"},
       "",
       refusedMessage + "3" + aborted,
       1,
       3,
       {}},
      {"the service reads nothing from message 3 on and keeps its header",
       {"VORLANE_STANDIN_SERVICE_STALL=3", "VORLANE_STANDIN_SERVICE_HOLD=1"},
       "",
       refusedMessage + "3" + aborted,
       1,
       3,
       {"3 intact"}},
      // Its bytes may have reached the device: never "Nothing was sent."
      {"the service reads nothing from message 1 on",
       {"VORLANE_STANDIN_SERVICE_STALL=1"},
       "",
       refusedMessage + "1" + aborted,
       1,
       1,
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> standin = c.standin;
    standin.push_back("VORLANE_STANDIN_DRIVER=service");
    const std::string recordName = "service-record.txt";
    ChildProcess sender(standinCommand({"--gap", "0", file}), dir.path(),
                        standinEnvironment(dir, recordName, standin));
    const StandinRun run = finished(sender.wait(kLongestRun), dir, recordName);
    const std::string report = reportFor(
        file, {"3 in 5 messages, 768 bytes of flash", "513d534d", "0.6 s at a gap of 0 ms"});
    EXPECT_EQ(run.program.out.substr(0, report.size() + c.out.size()), report + c.out) << c.comment;
    EXPECT_EQ(run.program.err, c.err) << c.comment;
    EXPECT_EQ(run.program.status, c.status) << c.comment;
    const std::size_t handedOver = c.stalledAt == 0 ? messages.size() : c.stalledAt;
    ASSERT_EQ(run.record.taken.size(), handedOver) << c.comment;
    for (std::size_t i = 0; i < handedOver; ++i) {
      EXPECT_EQ(run.record.taken[i].bytes, messages[i]) << c.comment << ": message " << i + 1;
      const bool read = i + 1 != c.stalledAt;
      EXPECT_EQ(run.record.taken[i].doneAt >= 0, read) << c.comment << ": message " << i + 1;
    }
    EXPECT_EQ(run.record.aborted,
              c.stalledAt == 0 ? std::vector<unsigned>{} : std::vector<unsigned>{c.stalledAt})
        << c.comment;
    // Nothing more was tried: no message handed over again, no reset.
    EXPECT_EQ(run.record.refused, std::vector<unsigned>{}) << c.comment;
    EXPECT_FALSE(run.record.reset) << c.comment;
    EXPECT_EQ(run.record.late, c.late) << c.comment;
    EXPECT_TRUE(run.record.closed) << c.comment;
  }
}

TEST(SendWine, ASecondSenderFindsThePortInUseAndSendsNothing) {
  constexpr std::chrono::seconds kOpenTimeout(30);
  TempDir dir;
  // The first takes 6.7 s, time enough for the second to start under Wine.
  const std::string first = writeFirmware(dir, 3);
  const std::string second = writeFirmware(dir, 1);
  const std::vector<Bytes> messages = messagesIn(dir.file(first));
  ChildProcess running(standinCommand({"--gap", "1500", first}), dir.path(),
                       standinEnvironment(dir, "first-record.txt", {}));
  const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
  while (!readRecord(dir.file("first-record.txt")).opened &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const StandinRun refused = runWithStandin(dir, {second});
  const StandinRun sent = finished(running.wait(), dir, "first-record.txt");

  EXPECT_EQ(refused.program.err,
            "Error: MIDI output port \"" + kPortName +
                "\" is in use by another program: close it (a DAW, a MIDI monitor) and try "
                "again.\n");
  EXPECT_EQ(refused.program.status, 1);
  EXPECT_FALSE(refused.record.opened);
  EXPECT_TRUE(refused.record.taken.empty());

  EXPECT_EQ(sent.program.err, "");
  EXPECT_EQ(sent.program.status, 0);
  ASSERT_EQ(sent.record.taken.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(sent.record.taken[i].bytes, messages[i]) << "message " << i + 1;
  }
}

/// The pace with each kind of driver: no message sooner than the previous
/// one's start plus its wire time plus the gap, nor than the previous one's
/// completion plus the gap; and the whole transfer as long as the estimate
/// printed before it. The target is 2%, which an idle machine keeps (+0.1%
/// with the quick driver, +0.6% with the holding one). On a loaded machine
/// Wine's threads wake late, a few milliseconds on most messages and up to
/// several hundred on a few (+21% in all with two busy loops on two cores;
/// once +33%, one message 1.7 s late), so the test asserts the sender's
/// median lateness, which a fault in the pace raises on every message (a gap
/// or a wire time counted twice, a 15.6 ms timer tick), and only a loose
/// bound on the total, which still catches a wire time counted twice (+90%);
/// it prints both figures.
TEST(SendWine, KeepsThePaceAndTheEstimateWithEitherKindOfDriver) {
  // The stand-in's clock reads a moment after the sender's, so a message may
  // seem that much early; a sender that is early is so by a gap or a wire time.
  constexpr std::int64_t kClockSlackMicros = 2000;
  constexpr std::int64_t kMedianLatenessLimitMicros = 10000;
  constexpr double kTotalRatioLimit = 1.5;
  constexpr std::uint32_t kGapMs = 20;
  constexpr std::int64_t kGapMicros = kGapMs * 1000;
  TempDir dir;
  const std::string file = writeFirmware(dir, 30);
  const std::vector<Bytes> messages = messagesIn(dir.file(file));
  // Each message's wire time and the gap after it, the last one's wire time
  // alone: 6.1 s, as the report says.
  std::int64_t estimate = wireMicros(messages.back().size());
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    estimate += wireMicros(messages[i].size()) + kGapMicros;
  }
  for (const char* driver : {"quick", "holding"}) {
    const StandinRun run = runWithStandin(dir, {"--gap", std::to_string(kGapMs), file},
                                          {std::string("VORLANE_STANDIN_DRIVER=") + driver});
    EXPECT_EQ(run.program.status, 0) << driver;
    EXPECT_EQ(run.program.err, "") << driver;
    EXPECT_EQ(run.program.out.substr(0, run.program.out.find("Sent ")),
              reportFor(file, {"30 in 32 messages, 7680 bytes of flash", "52263218",
                               "6.1 s at a gap of 20 ms"}))
        << driver;
    const std::vector<TakenMessage>& taken = run.record.taken;
    ASSERT_EQ(taken.size(), messages.size()) << driver;
    // How long after the earliest moment the pace allows each message went out.
    std::vector<std::int64_t> lateness;
    std::int64_t heldLonger = 0;  // what the driver's holding added
    for (std::size_t i = 1; i < taken.size(); ++i) {
      ASSERT_GE(taken[i - 1].doneAt, 0) << driver;
      const std::int64_t afterStart =
          taken[i - 1].sentAt + wireMicros(messages[i - 1].size()) + kGapMicros;
      const std::int64_t afterDone = taken[i - 1].doneAt + kGapMicros;
      EXPECT_GE(taken[i].sentAt, afterStart - kClockSlackMicros)
          << driver << ": message " << i + 1 << " went out too soon after its predecessor";
      EXPECT_GE(taken[i].sentAt, afterDone)
          << driver << ": message " << i + 1 << " went out too soon after its predecessor was done";
      lateness.push_back(taken[i].sentAt - std::max(afterStart, afterDone));
      heldLonger += std::max<std::int64_t>(0, afterDone - afterStart);
    }
    const std::int64_t actual =
        taken.back().sentAt + wireMicros(messages.back().size()) - taken.front().sentAt;
    const double ratio = static_cast<double>(actual) / static_cast<double>(estimate);
    std::sort(lateness.begin(), lateness.end());
    const std::int64_t median = lateness[lateness.size() / 2];
    std::printf(
        "%s driver: %d messages in %.3f s, estimate %.3f s, %+.2f%%; the driver held buffers "
        "%.1f ms beyond their wire time in all; the sender went out late by %.2f ms at the "
        "median, %.1f ms at most\n",
        driver, static_cast<int>(taken.size()), static_cast<double>(actual) / 1e6,
        static_cast<double>(estimate) / 1e6, (ratio - 1) * 100,
        static_cast<double>(heldLonger) / 1e3, static_cast<double>(median) / 1e3,
        static_cast<double>(lateness.back()) / 1e3);
    EXPECT_LE(median, kMedianLatenessLimitMicros) << driver;
    EXPECT_LE(ratio, kTotalRatioLimit) << driver;
  }
}

}  // namespace
