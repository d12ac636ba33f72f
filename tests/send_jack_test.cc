// vorlane-send through a real MIDI transport: a JACK server (started by a
// CTest fixture, dummy driver) and a stand-in for the device on a JACK MIDI
// input port that records every message and its arrival time.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "logind_standin.h"
#include "midi/midi_output.h"
#include "midi_standin.h"
#include "no_sequencer_answer.h"
#include "send_cli/send_command.h"
#include "test_support.h"
#include "transfer/pacing.h"
#include "transfer_check.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

/// One period of the test's JACK server: a message handed to JACK reaches
/// the stand-in in the first period that begins after it.
constexpr std::chrono::microseconds kJackPeriod(VORLANE_JACK_PERIOD_MICROS);
/// How late the stand-in may be woken for the cycle of the first message
/// (see checkPace); up to 10 ms were seen while other builds ran.
constexpr std::chrono::milliseconds kWakeUpMargin(20);

/// How long the stand-in waits for messages still on their way.
constexpr milliseconds kSettleTime(300);

/// The arguments' vorlane-send, run in `dir` in the background, with
/// `environment` ("NAME=value") added.
std::unique_ptr<ChildProcess> startSend(const TempDir& dir, std::vector<std::string> arguments,
                                        const std::vector<std::string>& environment = {}) {
  arguments.insert(arguments.begin(), VORLANE_SEND_BINARY);
  return std::make_unique<ChildProcess>(arguments, dir.path(), environment);
}

/// A system bus address where no bus listens: vorlane-send cannot keep the
/// machine awake, whatever the machine the test runs on has.
std::string noSystemBus(const TempDir& dir) {
  return "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir.file("no-bus");
}

/// What vorlane-send says on a terminal when the machine is not kept awake, and why.
std::string notKeptAwake(const std::string& why) {
  return "Warning: the machine is not kept awake during the transfer (" + why +
         "): do not let it sleep before the transfer ends.\r\n";
}

ProgramRun runSend(const TempDir& dir, const std::vector<std::string>& arguments) {
  return startSend(dir, arguments)->wait();
}

/// Writes `name` holding `firmware` as Intel HEX and converts it with
/// vorlane; returns the .syx file vorlane wrote.
Bytes writeHexAndConvert(const TempDir& dir, const std::string& name, const Bytes& firmware) {
  return test_support::writeHexAndConvert(VORLANE_BINARY, dir, name, firmware);
}

/// The pace's allowance: the first message may have waited up to one JACK
/// period for its cycle to begin while a later one waited for none, and a
/// non-realtime stand-in on a shared machine may be woken a little late for
/// its first cycle; kWakeUpMargin covers that. A machine that is slow
/// otherwise only makes arrivals later.
PaceFigures checkPace(const std::vector<Arrival>& arrivals, std::uint32_t gapMs) {
  return test_support::checkPace(arrivals, gapMs, kJackPeriod + kWakeUpMargin);
}

// What arrives is what vorlane writes to the .syx, one message per arrival,
// for a HEX file (at the default gap) and for the .syx itself (without a
// gap, paced by the cable's speed alone).
TEST(SendOverJack, WhatArrivesIsTheSyxByteForByteAndNeverEarly) {
  TempDir dir;
  const Bytes syx = writeHexAndConvert(dir, "fw.hex", randomFirmware(12 * 256 - 100));
  const std::vector<Bytes> expected = messagesOf(syx);
  ASSERT_EQ(expected.size(), 14u);
  const struct {
    std::vector<std::string> arguments;
    std::uint32_t gapMs;
    const char* what;
  } cases[] = {
      {{"fw.hex"}, kDefaultGapMs, "HEX file, default gap of 100 ms"},
      {{"--gap", "0", "fw.hex.syx"}, 0, ".syx file, gap 0"},
  };
  for (const auto& c : cases) {
    MidiStandIn device("vorlane-test-device", "in");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), {"--port", device.name()});
    const ProgramRun run = runSend(dir, arguments);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(run.out.find("Port:      1: vorlane-test-device:in (Jack)\n"), run.out.find("Port:"))
        << run.out;
    EXPECT_EQ(lastLine(run.out).rfind("Sent 12 blocks in 14 messages in ", 0), 0u) << run.out;

    device.waitFor(expected.size(), kSettleTime);
    std::this_thread::sleep_for(kSettleTime);  // anything more would show now
    const std::vector<Arrival> arrivals = device.arrivals();
    ASSERT_EQ(arrivals.size(), expected.size())
        << c.what << ", missing messages:" << missingMessages(arrivals, expected);
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      EXPECT_EQ(arrivals[i].message, expected[i]) << c.what << ", message " << i + 1;
    }
    reportPace(c.what, checkPace(arrivals, c.gapMs));
  }
}

// A file that fails a check, and any dry run, opens no port: no client of
// vorlane-send joins the JACK server and not one byte reaches the device.
TEST(SendOverJack, RefusedFilesAndDryRunsPutNothingOnThePort) {
  TempDir dir;
  const Bytes syx = writeHexAndConvert(dir, "fw.hex", randomFirmware(600));
  const std::string stream(syx.begin(), syx.end());
  writeFile(dir.file("truncated.syx"), stream.substr(0, stream.size() - 100));
  std::string topBit = stream;
  topBit[8 + 7 + 33] = '\x85';
  writeFile(dir.file("top-bit.syx"), topBit);
  writeFile(dir.file("extra-byte.syx"), stream + '\x00');
  writeFile(dir.file("refused.hex"), dataRecord(0x10, {1, 2, 3}) + "\n" + endRecord() + "\n");

  MidiStandIn device("vorlane-test-device", "in");
  const JackClientWatch watch;
  const struct {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{"truncated.syx"}, 1},
      {{"top-bit.syx"}, 1},
      {{"extra-byte.syx"}, 1},
      {{"refused.hex"}, 1},
      {{"missing.hex"}, 1},
      {{"--dry-run", "fw.hex"}, 0},
      {{"--dry-run", "fw.hex.syx"}, 0},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runSend(dir, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments.front() << "\n" << run.err;
  }
  std::this_thread::sleep_for(kSettleTime);
  EXPECT_TRUE(device.arrivals().empty());
  for (const std::string& client : watch.joined()) {
    EXPECT_EQ(client.find("vorlane-send"), std::string::npos) << client << " joined";
  }
}

/// The line --list shows for `port`, without its number, e.g. ": a:in (Jack)".
std::string listedNumberOf(const std::string& list, const std::string& port) {
  const std::string tail = ": " + port + " (Jack)\n";
  const std::size_t at = list.find(tail);
  if (at == std::string::npos) return "";
  const std::size_t start = list.rfind('\n', at);
  return list.substr(start == std::string::npos ? 0 : start + 1,
                     at - (start == std::string::npos ? 0 : start + 1));
}

/// The ports of --list's `list`, each line indented by two blanks, as the
/// port errors show them: the lines up to "Not reached:".
std::string indented(const std::string& list) {
  std::string result;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line) && line != "Not reached:";) {
    result += "  " + line + "\n";
  }
  return result;
}

TEST(SendOverJack, ThePortIsChosenByNumberOrByPartOfItsName) {
  TempDir dir;
  const std::vector<Bytes> expected = messagesOf(writeHexAndConvert(dir, "fw.hex", {0x42}));
  MidiStandIn alpha("vorlane-test-alpha", "in");
  MidiStandIn beta("vorlane-test-beta", "in");

  const ProgramRun list = runSend(dir, {"--list"});
  ASSERT_EQ(list.status, 0);
  const std::string betaNumber = listedNumberOf(list.out, beta.name());
  ASSERT_FALSE(betaNumber.empty()) << list.out;
  ASSERT_FALSE(listedNumberOf(list.out, alpha.name()).empty()) << list.out;
  // A system that cannot be reached is named whatever else is listed: here
  // the kernel's sequencer, which this machine lacks.
  if (!std::filesystem::exists("/dev/snd/seq")) {
    EXPECT_NE(list.out.find("\nNot reached:\n" + noSequencerAnswer()), std::string::npos)
        << list.out;
  }

  const std::string ports = indented(list.out);
  const struct {
    const char* comment;
    std::vector<std::string> arguments;
    int status;
    std::string err;
    std::size_t alphaMessages;  // what each device holds afterwards
    std::size_t betaMessages;
  } cases[] = {
      {"by number", {"--port", betaNumber}, 0, "", 0, 3},
      {"by part of the name, letter case aside", {"--port=ALPHA"}, 0, "", 3, 3},
      {"no port named",
       {},
       1,
       "Error: there are several MIDI output ports; choose one with --port:\n" + ports,
       3,
       3},
      {"a name both have",
       {"--port", "vorlane-test"},
       1,
       "Error: \"vorlane-test\" matches more than one MIDI output port; give more of the name, "
       "or the number. The ports are:\n" +
           ports,
       3,
       3},
      {"a name neither has",
       {"--port", "gamma"},
       1,
       "Error: no MIDI output port matches \"gamma\". The ports are:\n" + ports,
       3,
       3},
      // --wait takes no number, so its answer offers none.
      {"a name both have, waiting",
       {"--port", "vorlane-test", "--wait=3"},
       1,
       "Error: \"vorlane-test\" matches more than one MIDI output port; give more of the name. "
       "It matches:\n  " +
           alpha.name() + " (Jack)\n  " + beta.name() + " (Jack)\n",
       3,
       3},
      // A dry run opens no port, but checks the choice as the real run makes it.
      {"a name both have, in a dry run",
       {"--port", "vorlane-test", "--dry-run"},
       1,
       "Error: \"vorlane-test\" matches more than one MIDI output port; give more of the name, "
       "or the number. The ports are:\n" +
           ports,
       3,
       3},
      {"a name one has, in a dry run", {"--port", "ALPHA", "--dry-run"}, 0, "", 3, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--gap", "0", "fw.hex"});
    const ProgramRun run = runSend(dir, arguments);
    EXPECT_EQ(run.status, c.status) << c.comment;
    EXPECT_EQ(run.err, c.err) << c.comment;
    std::this_thread::sleep_for(kSettleTime);
    EXPECT_EQ(alpha.arrivals().size(), c.alphaMessages) << c.comment;
    EXPECT_EQ(beta.arrivals().size(), c.betaMessages) << c.comment;
  }
  const ProgramRun dryRun = runSend(dir, {"--port", "ALPHA", "--dry-run", "fw.hex"});
  EXPECT_NE(dryRun.out.find("\nPort:      " + listedNumberOf(list.out, alpha.name()) + ": " +
                            alpha.name() + " (Jack), found; not opened (dry run)\n"),
            std::string::npos)
      << dryRun.out;
  for (const MidiStandIn* device : {&alpha, &beta}) {
    const std::vector<Arrival> arrivals = device->arrivals();
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      EXPECT_EQ(arrivals[i].message, expected[i]) << device->name() << ", message " << i + 1;
    }
  }
}

// --wait: vorlane-send waits for the port it names, follows the server's
// port registrations, gives a port that has just appeared a moment to
// settle, and never uses a port of another name; it waits no longer than
// it was told to, and a signal ends the wait with nothing sent.
TEST(SendOverJack, WaitSendsOnceTheNamedPortAppears) {
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(600)));
  const std::string waiting =
      "Waiting for a MIDI port matching \"vorlane-test-late\" (put the device into its "
      "bootloader; Ctrl-C stops)...\n";
  const milliseconds settle(500);
  {
    const auto send =
        startSend(dir, {"--port", "vorlane-test-late", "--wait=30", "--gap", "0", "fw.hex"});
    std::this_thread::sleep_for(milliseconds(1000));
    MidiStandIn other("vorlane-test-other", "in");
    std::this_thread::sleep_for(milliseconds(1000));
    const SteadyTime appeared = std::chrono::steady_clock::now();
    MidiStandIn device("vorlane-test-late", "in");
    const ProgramRun run = send->wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, waiting);
    EXPECT_EQ(lastLine(run.out).rfind("Sent 3 blocks in 5 messages in ", 0), 0u) << run.out;
    ASSERT_TRUE(device.waitFor(expected.size(), kSettleTime));
    const std::vector<Arrival> arrivals = device.arrivals();
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      EXPECT_EQ(arrivals[i].message, expected[i]) << "message " << i + 1;
    }
    EXPECT_GE(arrivals.front().at - appeared, settle);
    EXPECT_EQ(other.arrivals().size(), 0u) << "a port of another name was used";
  }
  // A port that appears and goes away again within the settle time: told,
  // and the wait goes on.
  {
    const auto send = startSend(dir, {"--port", "vorlane-test-late", "--wait=3", "fw.hex"});
    std::this_thread::sleep_for(milliseconds(1000));
    {
      const MidiStandIn flicker("vorlane-test-late", "in");
      std::this_thread::sleep_for(settle * 3 / 5);
    }
    const ProgramRun run = send->wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, waiting +
                           "The MIDI port \"vorlane-test-late:in\" went away again before it "
                           "settled; still waiting...\n"
                           "Error: no MIDI output port matching \"vorlane-test-late\" appeared "
                           "within 3 s. Nothing was sent.\n");
  }
  MidiStandIn other("vorlane-test-other", "in");
  const SteadyTime started = std::chrono::steady_clock::now();
  const ProgramRun timedOut = runSend(dir, {"--port", "vorlane-test-late", "--wait=2", "fw.hex"});
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_EQ(timedOut.err, waiting +
                              "Error: no MIDI output port matching \"vorlane-test-late\" "
                              "appeared within 2 s. Nothing was sent.\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(timedOut.out, "");

  const auto stopped = startSend(dir, {"--port", "vorlane-test-late", "--wait", "fw.hex"});
  std::this_thread::sleep_for(milliseconds(500));
  stopped->signal(SIGINT);
  const ProgramRun run = stopped->wait(std::chrono::seconds(5));
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.err, waiting +
                         "Stopped while waiting for a MIDI port matching \"vorlane-test-late\". "
                         "Nothing was sent.\n");
  EXPECT_EQ(other.arrivals().size(), 0u) << "a port of another name was used";
}

// --wait: a port that goes away and comes back within its settle (a device
// re-enumerated as it enters its bootloader) must stand its whole half second
// again after it came back before the first message goes to it.
TEST(SendOverJack, WaitSettlesAgainAfterAPortComesBack) {
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(600)));
  const milliseconds settle(500);
  const auto send =
      startSend(dir, {"--port", "vorlane-test-late", "--wait=30", "--gap", "0", "fw.hex"});
  std::this_thread::sleep_for(milliseconds(1000));
  auto first = std::make_unique<MidiStandIn>("vorlane-test-late", "in");
  std::this_thread::sleep_for(settle * 2 / 5);
  first.reset();
  std::this_thread::sleep_for(milliseconds(50));
  const SteadyTime returned = std::chrono::steady_clock::now();
  MidiStandIn device("vorlane-test-late", "in");
  const ProgramRun run = send->wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lastLine(run.out).rfind("Sent 3 blocks in 5 messages in ", 0), 0u) << run.out;
  ASSERT_TRUE(device.waitFor(expected.size(), kSettleTime));
  EXPECT_EQ(messagesIn(device.arrivals()), expected);
  const auto firstAfter = device.arrivals().front().at - returned;
  EXPECT_GE(firstAfter, settle) << "sent "
                                << std::chrono::duration_cast<milliseconds>(firstAfter).count()
                                << " ms after the port came back";
}

TEST(SendOverJack, TheOnlyPortNeedsNoNameAndNoPortIsAnError) {
  if (std::filesystem::exists("/dev/snd/seq")) {
    GTEST_SKIP() << "this machine has an ALSA sequencer, whose ports the test does not control";
  }
  TempDir dir;
  writeHexAndConvert(dir, "fw.hex", {0x42});
  {
    MidiStandIn device("vorlane-test-device", "in");
    const ProgramRun run = runSend(dir, {"--gap", "0", "fw.hex"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(device.waitFor(3, kSettleTime));
  }
  const ProgramRun run = runSend(dir, {"fw.hex"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: no MIDI output port found. Connect the MIDI interface and try again.\n"
            "The MIDI systems tried:\n" +
                noSequencerAnswer() + "  Jack: no output port.\n");
  EXPECT_EQ(run.out, "");
}

// On a terminal, standard error shows the progress line, redrawn after
// each message; the report stays on standard output.
TEST(SendOverJack, ATerminalShowsTheProgressLine) {
  TempDir dir;
  writeHexAndConvert(dir, "fw.hex", randomFirmware(300));
  MidiStandIn device("vorlane-test-device", "in");
  // script(1) runs the command on a pseudo-terminal and copies what it shows.
  const std::string command = std::string("'") + VORLANE_SEND_BINARY + "' --port '" +
                              device.name() + "' --gap 0 fw.hex >report.txt";
  const ProgramRun run =
      runProgram({"script", "-qec", command, "/dev/null"}, dir.path(), {noSystemBus(dir)});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out,
            notKeptAwake("no system bus: No such file or directory") +
                "\r[------------------------] message 0 of 4, 0%, 0.4 s left"
                "\r[######------------------] message 1 of 4, 25%, 0.4 s left"
                "\r[############------------] message 2 of 4, 50%, 0.4 s left"
                "\r[##################------] message 3 of 4, 75%, 0.2 s left"
                "\r[########################] message 4 of 4, 100%, 0.0 s left"
                "\r\n");  // the terminal ends a line with CR LF
  const std::string report = readFile(dir.file("report.txt"));
  EXPECT_EQ(lastLine(report).rfind("Sent 2 blocks in 4 messages in ", 0), 0u) << report;
}

// On a terminal 24 characters wide, each drawing of the progress line, the
// blanks that wipe the previous one included, stays within 23: the bar and
// the message count make way.
TEST(SendOverJack, TheProgressLineFitsANarrowTerminal) {
  TempDir dir;
  writeHexAndConvert(dir, "fw.hex", randomFirmware(300));
  MidiStandIn device("vorlane-test-device", "in");
  const std::string command = std::string("stty cols 24; '") + VORLANE_SEND_BINARY + "' --port '" +
                              device.name() + "' --gap 0 fw.hex >report.txt";
  const ProgramRun run =
      runProgram({"script", "-qec", command, "/dev/null"}, dir.path(), {noSystemBus(dir)});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, notKeptAwake("no system bus: No such file or directory") +
                         "\r0%, 0.4 s left"
                         "\r25%, 0.4 s left"
                         "\r50%, 0.4 s left"
                         "\r75%, 0.2 s left"
                         "\r100%, 0.0 s left"
                         "\r\n");
}

/// The messages a stand-in device program printed, one hexadecimal line each
/// after its "ready" line.
std::vector<Bytes> messagesPrinted(const std::string& out) {
  std::vector<Bytes> messages;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // "ready"
  while (std::getline(lines, line)) {
    Bytes message;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      message.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    messages.push_back(message);
  }
  return messages;
}

/// A stand-in device program on the JACK server `server` (empty: the test's).
std::unique_ptr<ChildProcess> startDevice(const TempDir& dir, const std::string& client,
                                          std::vector<std::string> options = {},
                                          const std::string& server = "") {
  std::vector<std::string> command = {VORLANE_DEVICE_BINARY, client, "in"};
  command.insert(command.end(), options.begin(), options.end());
  std::vector<std::string> environment;
  if (!server.empty()) environment.push_back("JACK_DEFAULT_SERVER=" + server);
  auto device = std::make_unique<ChildProcess>(command, dir.path(), environment);
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
  while (device->outSoFar().rfind("ready\n", 0) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  return device;
}

// A signal during a transfer (Ctrl-C, SIGTERM, a closed terminal's SIGHUP):
// the messages already sent arrive whole, no other one follows, the user is
// told to send the whole file again, and the exit status is 128 + the signal.
TEST(SendOverJack, ASignalStopsBetweenTwoMessages) {
  expectSignalsStopBetweenTwoMessages(
      {VORLANE_BINARY, VORLANE_SEND_BINARY, milliseconds(10000), kSettleTime},
      [](const TempDir&) { return std::make_unique<MidiStandIn>("vorlane-test-device", "in"); },
      [](const MidiStandIn&) { return std::vector<std::string>{}; });
}

// The device goes away after message 5 of 12: its program ends (as a crash
// would), or its port is disconnected. The run stops with the "went away"
// error naming how far it got, never "Sent", and the device holds whole
// messages only.
TEST(SendOverJack, ADeviceThatGoesAwayIsAnErrorNeverSent) {
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(10 * 256)));
  {
    const auto device = startDevice(dir, "vorlane-test-exiting", {"--exit-after", "5"});
    const ProgramRun run = runSend(dir, {"--gap", "50", "fw.hex.syx"});
    const std::vector<Bytes> received = messagesPrinted(device->wait(milliseconds(5000)).out);
    const std::size_t sent = messagesBefore(run.err);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, wentAway("vorlane-test-exiting:in", sent, 12));
    EXPECT_GE(sent, 5u);
    EXPECT_LT(sent, 12u);
    EXPECT_EQ(run.out.find("Sent"), std::string::npos) << run.out;
    EXPECT_EQ(received.size(), 5u);
    expectPrefix(received, expected, "the device's program ended");
  }
  {
    MidiStandIn device("vorlane-test-device", "in");
    JackPatchbay patchbay;
    const auto send = startSend(dir, {"--gap", "50", "fw.hex.syx"});
    ASSERT_TRUE(device.waitFor(5, milliseconds(10000)));
    EXPECT_TRUE(patchbay.disconnectAll(device.name()));
    const ProgramRun run = send->wait(milliseconds(10000));
    std::this_thread::sleep_for(kSettleTime);
    const std::vector<Bytes> received = messagesIn(device.arrivals());
    const std::size_t sent = messagesBefore(run.err);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, wentAway(device.name(), sent, 12));
    EXPECT_GE(received.size(), 5u);
    EXPECT_LE(received.size(), sent);
    EXPECT_LT(sent, 12u);
    EXPECT_EQ(run.out.find("Sent"), std::string::npos) << run.out;
    expectPrefix(received, expected, "the device's port disconnected");
  }
}

/// A JACK server of a test's own, beside the fixture's, named after it with
/// `suffix`; started and stopped by tests/jack_server.sh with its files in
/// `dir`, which frees the server's entry in JACK's registry however it ended.
class OwnJackServer {
 public:
  OwnJackServer(const TempDir& dir, const std::string& suffix)
      : dir_(dir), name_(fixtureName() + "-" + suffix) {}
  const std::string& name() const { return name_; }
  /// Runs the script's "start" or "stop".
  ProgramRun command(const std::string& action) const {
    return runProgram(
        {"bash", VORLANE_JACK_SERVER_SCRIPT, action, name_, dir_.path(), "48000", "256"},
        dir_.path());
  }

 private:
  static std::string fixtureName() {
    const char* fixtureServer = std::getenv("JACK_DEFAULT_SERVER");
    return fixtureServer != nullptr ? fixtureServer : "vorlane-test";
  }
  const TempDir& dir_;
  const std::string name_;
};

// The JACK server dies mid-transfer (killed, not stopped), or hangs (a
// stopped process, as a server wedged by a crashed client): the run ends by
// itself within a few seconds with the "went away" error, never "Sent". The
// server is one of this test's own, so the other tests keep theirs.
TEST(SendOverJack, AServerThatDiesOrHangsMidTransferEndsTheRun) {
  TempDir dir;
  writeHexAndConvert(dir, "fw.hex", randomFirmware(10 * 256));
  const OwnJackServer own(dir, "doomed");
  const std::string& server = own.name();
  const struct {
    int signal;
    const char* what;
    std::chrono::seconds within;  // the server's silence is taken for gone after 2 s
  } cases[] = {{SIGKILL, "the server killed", std::chrono::seconds(4)},
               {SIGSTOP, "the server hanging", std::chrono::seconds(6)}};
  for (const auto& c : cases) {
    ASSERT_EQ(own.command("start").status, 0) << c.what;
    const pid_t serverProcess = std::stoi(readFile(dir.file("jackd-" + server + ".pid")));
    ASSERT_GT(serverProcess, 0);
    {
      const auto device = startDevice(dir, "vorlane-test-device", {}, server);
      const auto send = std::make_unique<ChildProcess>(
          std::vector<std::string>{VORLANE_SEND_BINARY, "--port", "vorlane-test-device:in", "--gap",
                                   "50", "fw.hex.syx"},
          dir.path(), std::vector<std::string>{"JACK_DEFAULT_SERVER=" + server});
      const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
      while (messagesPrinted(device->outSoFar()).size() < 3 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
      }
      kill(serverProcess, c.signal);
      const auto struckAt = std::chrono::steady_clock::now();
      const ProgramRun run = send->wait(milliseconds(20000));
      const auto took = std::chrono::steady_clock::now() - struckAt;
      if (c.signal == SIGSTOP) kill(serverProcess, SIGCONT);

      EXPECT_EQ(run.status, 1) << c.what << "\n" << run.err;
      EXPECT_LT(took, c.within) << c.what;
      EXPECT_EQ(run.out.find("Sent"), std::string::npos) << c.what << "\n" << run.out;
      const std::size_t sent = messagesBefore(run.err);
      EXPECT_GE(sent, 3u) << c.what << "\n" << run.err;
      EXPECT_EQ(run.err, wentAway("vorlane-test-device:in", sent, 12)) << c.what;
    }
    EXPECT_EQ(own.command("stop").status, 0) << c.what;
  }
}

// --wait hears a JACK server that starts after the wait began, and one that
// restarts during it: the named port on it gets the firmware. The server is
// one of this test's own, started and stopped by it.
TEST(SendOverJack, WaitFollowsAServerThatStartsLateOrRestarts) {
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(600)));
  const OwnJackServer own(dir, "late");
  const std::string& server = own.name();
  for (bool restarted : {false, true}) {
    const char* what = restarted ? "the server restarted" : "the server started late";
    if (restarted) {
      ASSERT_EQ(own.command("start").status, 0) << what;
    }
    const auto send = std::make_unique<ChildProcess>(
        std::vector<std::string>{VORLANE_SEND_BINARY, "--port", "vorlane-test-device", "--wait=30",
                                 "--gap", "0", "fw.hex.syx"},
        dir.path(), std::vector<std::string>{"JACK_DEFAULT_SERVER=" + server});
    std::this_thread::sleep_for(milliseconds(2000));
    if (restarted) {
      ASSERT_EQ(own.command("stop").status, 0) << what;
      std::this_thread::sleep_for(milliseconds(500));
    }
    ASSERT_EQ(own.command("start").status, 0) << what;
    {
      const auto device = startDevice(dir, "vorlane-test-device", {}, server);
      const ProgramRun run = send->wait(milliseconds(20000));
      EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
      EXPECT_EQ(lastLine(run.out).rfind("Sent 3 blocks in 5 messages in ", 0), 0u) << what << "\n"
                                                                                   << run.out;
      const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
      while (messagesPrinted(device->outSoFar()).size() < expected.size() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
      }
      EXPECT_EQ(messagesPrinted(device->outSoFar()), expected) << what;
      device->signal(SIGTERM);
    }
    EXPECT_EQ(own.command("stop").status, 0) << what;
  }
}

// Two vorlane-send runs to one port: the second refuses before it sends
// anything, naming the first's process; the device receives exactly the
// first's stream.
TEST(SendOverJack, ASecondSenderToThePortRefuses) {
  TempDir dir;
  const std::vector<Bytes> first =
      messagesOf(writeHexAndConvert(dir, "first.hex", randomFirmware(10 * 256)));
  writeHexAndConvert(dir, "second.hex", randomFirmware(4 * 256));
  MidiStandIn device("vorlane-test-device", "in");
  const auto firstSend = startSend(dir, {"--port", device.name(), "--gap", "20", "first.hex.syx"});
  ASSERT_TRUE(device.waitFor(2, milliseconds(10000)));
  const ProgramRun second = runSend(dir, {"--port", device.name(), "--gap", "0", "second.hex.syx"});
  const pid_t firstProcess = firstSend->pid();
  const ProgramRun firstRun = firstSend->wait(milliseconds(20000));
  device.waitFor(first.size(), kSettleTime);
  std::this_thread::sleep_for(kSettleTime);

  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Error: another vorlane-send (process " + std::to_string(firstProcess) +
                            ") is sending to \"" + device.name() + "\". Wait for it to finish.\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(firstRun.status, 0) << firstRun.err;
  const std::vector<Bytes> received = messagesIn(device.arrivals());
  EXPECT_EQ(received.size(), first.size());
  expectPrefix(received, first, "the first sender's stream");
}

// Another program that sends into the same port is named in a warning
// before the transfer, which then goes ahead.
TEST(SendOverJack, OtherSendersIntoThePortAreNamed) {
  TempDir dir;
  writeHexAndConvert(dir, "fw.hex", {0x42});
  MidiStandIn device("vorlane-test-device", "in");
  JackPatchbay patchbay;
  const std::string keyboard = patchbay.connectSender(device.name());
  const ProgramRun run = runSend(dir, {"--port", device.name(), "--gap", "0", "fw.hex"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Warning: " + keyboard + " also sends to \"" + device.name() +
                         "\": its messages will reach the device between vorlane-send's (a "
                         "DAW's clock, a keyboard). If the device does not take the firmware, "
                         "stop " +
                         keyboard + " and send the file again.\n");
  EXPECT_TRUE(device.waitFor(3, kSettleTime));
}

// The port list changes between the choice of a port and its opening (a
// device unplugged, another taking its place in the list): the port named is
// opened by its name or not at all, never the one now at its place.
TEST(SendOverJack, APortOpensByItsNameOrNotAtAll) {
  auto gone = std::make_unique<MidiStandIn>("vorlane-test-a", "in");
  MidiStandIn other("vorlane-test-b", "in");
  const std::unique_ptr<MidiSystem> system = openMidiSystem();
  const std::vector<MidiPortInfo>& ports = system->outputs();
  const auto place = std::find_if(ports.begin(), ports.end(), [&](const MidiPortInfo& port) {
    return port.name == gone->name();
  });
  ASSERT_NE(place, ports.end());
  gone.reset();

  PortError error;
  const std::unique_ptr<MidiOutputPort> port =
      system->open(static_cast<std::size_t>(place - ports.begin()), error);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(error.fault, PortFault::kGone);
  std::this_thread::sleep_for(kSettleTime);
  EXPECT_TRUE(other.arrivals().empty());
}

/// The stand-in logind's line for the lock taken to send to `port`, call `number`.
std::string inhibitLine(int number, const std::string& port) {
  return "inhibit " + std::to_string(number) +
         " sleep:idle:shutdown:handle-lid-switch:handle-suspend-key:handle-hibernate-key"
         "|vorlane-send|Sending firmware to " +
         port + "|block";
}

/// How long logind may take to see a lock let go.
constexpr milliseconds kReleaseTime(2000);

/// vorlane-send's run sequence on this process's own thread, on the machine's
/// MIDI system: the process outlives the run, so only vorlane-send's own
/// closing of the lock's descriptor can let it go, never the process's end.
class SenderThread {
 public:
  SenderThread(const TempDir& dir, const std::vector<std::string>& arguments)
      : thread_([this, &dir, arguments] {
          SenderConsole console{out_, err_, false, {}};
          status_ = runSender(arguments, openMidiSystem, stop_, console, dir.path());
        }) {}
  ~SenderThread() {
    if (thread_.joinable()) thread_.join();
  }
  SenderThread(const SenderThread&) = delete;
  SenderThread& operator=(const SenderThread&) = delete;

  /// Asks the run to stop, as `signal` would.
  void stop(int signal) { stop_ = signal; }
  /// Waits for the run to end; its exit status.
  int wait() {
    thread_.join();
    return status_;
  }
  std::string err() const { return err_.str(); }

 private:
  std::atomic<int> stop_{0};
  std::ostringstream out_;
  std::ostringstream err_;
  int status_ = -1;
  std::thread thread_;
};

// The machine is kept awake for the whole transfer: logind (a stand-in on a
// system bus of the test's own) is asked for a blocking lock on sleep, idle,
// shutdown, the lid switch and the suspend and hibernate keys for
// vorlane-send, naming the port. The lock is held while the messages flow,
// and let go at each end, sent, stopped, the device gone, before the run
// returns, in a process that goes on running (a message refused, which JACK
// does not do on demand, is in sleep_inhibitor_test.cc).
TEST(SendOverJack, TheMachineIsKeptAwakeUntilEachEnd) {
  if (std::string(VORLANE_DBUS_DAEMON).empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(10 * 256)));
  const LogindStandIn logind;
  const SystemBusFor bus(logind);
  const std::vector<std::string> sending = {"--gap", "50", dir.file("fw.hex.syx")};
  int call = 0;
  // Waits for `run` to return, then for logind to see lock `call` let go.
  auto expectLetGo = [&](SenderThread& run, int status, const char* what) {
    EXPECT_EQ(run.wait(), status) << what << "\n" << run.err();
    EXPECT_TRUE(logind.waitForLine("released " + std::to_string(call), kReleaseTime))
        << what << ": the lock outlived the run\n"
        << logind.log();
  };
  // Whether lock `call` was taken for `port` and is held now.
  auto expectHeld = [&](const std::string& port, const char* what) {
    EXPECT_NE(logind.log().find(inhibitLine(call, port) + "\n"), std::string::npos) << what << "\n"
                                                                                    << logind.log();
    EXPECT_EQ(logind.log().find("released " + std::to_string(call)), std::string::npos)
        << what << ": let go while the messages flow";
  };
  for (bool stopped : {false, true}) {
    const char* what = stopped ? "stopped by Ctrl-C" : "sent";
    MidiStandIn device("vorlane-test-device", "in");
    std::vector<std::string> arguments = {"--port", device.name()};
    arguments.insert(arguments.end(), sending.begin(), sending.end());
    SenderThread send(dir, arguments);
    ++call;
    ASSERT_TRUE(device.waitFor(4, milliseconds(10000))) << what;
    expectHeld(device.name(), what);
    if (stopped) send.stop(SIGINT);
    expectLetGo(send, stopped ? 130 : 0, what);
    if (!stopped) {
      device.waitFor(expected.size(), kSettleTime);
      EXPECT_EQ(messagesIn(device.arrivals()), expected);
    }
  }
  {
    const auto device = startDevice(dir, "vorlane-test-exiting", {"--exit-after", "5"});
    SenderThread send(dir, sending);
    ++call;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    while (messagesPrinted(device->outSoFar()).size() < 3 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    expectHeld("vorlane-test-exiting:in", "the device gone");
    expectLetGo(send, 1, "the device gone");
    EXPECT_EQ(send.err(), wentAway("vorlane-test-exiting:in", messagesBefore(send.err()), 12));
  }
}

// Where logind says no (polkit, for an SSH session), the firmware goes out
// whole all the same, and a terminal is told in one line why the machine is
// not kept awake.
TEST(SendOverJack, AMachineLogindWillNotKeepAwakeStillGetsTheFirmware) {
  if (std::string(VORLANE_DBUS_DAEMON).empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir;
  const std::vector<Bytes> expected = messagesOf(writeHexAndConvert(dir, "fw.hex", {0x42}));
  const LogindStandIn logind(true);
  MidiStandIn device("vorlane-test-device", "in");
  const std::string command = std::string("'") + VORLANE_SEND_BINARY + "' --port '" +
                              device.name() + "' --gap 0 fw.hex >report.txt";
  const ProgramRun run =
      runProgram({"script", "-qec", command, "/dev/null"}, dir.path(), {logind.environment()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.rfind(notKeptAwake("logind: Permission denied") + "\r[", 0), 0u) << run.out;
  EXPECT_TRUE(device.waitFor(expected.size(), kSettleTime));
  EXPECT_EQ(messagesIn(device.arrivals()), expected);
}

}  // namespace
