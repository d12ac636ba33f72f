// vorlane-send on the ALSA sequencer of a real kernel. Runs as root in the
// test virtual machine (tests/vm/run-in-vm), whose kernel has the sequencer
// with its dummy client ("Midi Through", 14:0) and a virtual MIDI card; a
// stand-in device of the test's own (alsa_device.cc) is a sequencer client
// that joins what arrives into whole messages with their arrival times, or
// reads the virtual card's raw MIDI device, which receives what is sent to
// the card's sequencer port (a kernel client, as a USB interface's is).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "no_sequencer_answer.h"
#include "test_support.h"
#include "transfer/pacing.h"
#include "transfer_check.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

/// The virtual card's first port, as vorlane-send names it, and the raw MIDI
/// device that receives what is sent to it.
const std::string kCardPort = "Virtual Raw MIDI 0-0:VirMIDI 0-0";
constexpr const char* kCardRawMidi = "/dev/snd/midiC0D0";
/// Where the kernel's virtual MIDI cards are bound to their driver.
const std::filesystem::path kCardDriver = "/sys/bus/platform/drivers/snd_virmidi";
/// The sequencer's dummy client, always at 14:0.
const std::string kMidiThrough = "Midi Through:Midi Through Port-0 14:0";

/// How much later than a later message the first one may reach the stand-in.
/// A client's messages carry the time the kernel delivered them, which is
/// when vorlane-send wrote them; the raw MIDI reader notes when it woke,
/// which the guest's scheduling under emulation may delay.
constexpr milliseconds kFirstArrivalAllowance(100);
/// How long to wait for messages still on their way, and for a program to start.
constexpr milliseconds kSettleTime(300);
constexpr milliseconds kStartTimeout(10000);
constexpr milliseconds kTransferTimeout(30000);

std::unique_ptr<ChildProcess> startSend(const TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VORLANE_SEND_BINARY);
  return std::make_unique<ChildProcess>(arguments, dir.path());
}

ProgramRun runSend(const TempDir& dir, const std::vector<std::string>& arguments) {
  return startSend(dir, arguments)->wait(kTransferTimeout);
}

Bytes writeHexAndConvert(const TempDir& dir, const std::string& name, const Bytes& firmware) {
  return test_support::writeHexAndConvert(VORLANE_BINARY, dir, name, firmware);
}

/// Waits until `done` holds, at most `timeout`; returns whether it does.
template <typename Condition>
bool waitUntil(const Condition& done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

/// The stand-in device program: a sequencer client "vorlane-test-device"
/// with its port "in", or, given a raw MIDI device, a reader of it.
class AlsaDevice {
 public:
  explicit AlsaDevice(const TempDir& dir, std::vector<std::string> options = {}) {
    options.insert(options.begin(), VORLANE_ALSA_DEVICE_BINARY);
    process_ = std::make_unique<ChildProcess>(options, dir.path());
    waitUntil([&] { return process_->outSoFar().find('\n') != std::string::npos; }, kStartTimeout);
    const std::string first = process_->outSoFar().substr(0, process_->outSoFar().find('\n'));
    EXPECT_EQ(first.rfind("ready", 0), 0u) << "the stand-in did not start: " << first;
    address_ = first.size() > 6 ? first.substr(6) : "";
  }
  static std::unique_ptr<AlsaDevice> onCard(const TempDir& dir) {
    return std::make_unique<AlsaDevice>(dir, std::vector<std::string>{"--rawmidi", kCardRawMidi});
  }

  /// The client's address ("128:0"), empty for a raw MIDI reader.
  const std::string& address() const { return address_; }
  /// The port as vorlane-send shows it.
  std::string shownName() const { return "vorlane-test-device:in " + address_; }

  /// The whole messages so far, with their arrival times.
  std::vector<Arrival> arrivals() const {
    std::vector<Arrival> arrivals;
    for (const std::string& line : lines()) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string::npos || line.compare(blank + 1, 2, "F0") != 0) continue;
      Arrival arrival;
      arrival.at = SteadyTime(std::chrono::microseconds(std::stoll(line.substr(0, blank))));
      for (std::size_t i = blank + 1; i + 1 < line.size(); i += 2) {
        arrival.message.push_back(
            static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
      }
      arrivals.push_back(arrival);
    }
    return arrivals;
  }
  /// Whether a line starting with `text` was printed (beside the messages).
  bool told(const std::string& text) const {
    for (const std::string& line : lines()) {
      if (line.rfind(text, 0) == 0) return true;
    }
    return false;
  }
  std::string output() const { return process_->outSoFar(); }
  bool waitFor(std::size_t count, milliseconds timeout) const {
    return waitUntil([&] { return arrivals().size() >= count; }, timeout);
  }
  /// Waits for the program to end by itself.
  ProgramRun wait() { return process_->wait(kStartTimeout); }

 private:
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    std::istringstream text(process_->outSoFar());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<ChildProcess> process_;
  std::string address_;
};

/// "Port:      N: NAME (ALSA)" as the report shows the port, without N.
std::string reportedPort(const std::string& out) {
  const std::size_t line = out.find("Port:      ");
  if (line == std::string::npos) return "";
  const std::size_t name = out.find(": ", line + 11);
  const std::size_t end = out.find(" (ALSA)\n", name);
  return name == std::string::npos || end == std::string::npos
             ? ""
             : out.substr(name + 2, end - name - 2);
}

// What arrives is what vorlane writes to the .syx, one whole message each,
// never sooner than the pace allows: for a HEX file at the default gap and
// the .syx without a gap, to a program's client (the sequencer hands it
// each message as one event), and to a card's port (a kernel client, which
// passes the bytes on to its raw MIDI device).
TEST(SendOverAlsa, WhatArrivesIsTheSyxByteForByteAndNeverEarly) {
  TempDir dir;
  const Bytes syx = writeHexAndConvert(dir, "fw.hex", randomFirmware(12 * 256 - 100));
  const std::vector<Bytes> expected = messagesOf(syx);
  ASSERT_EQ(expected.size(), 14u);
  const struct {
    bool card;
    std::vector<std::string> arguments;
    std::uint32_t gapMs;
    const char* what;
  } cases[] = {
      {false, {"fw.hex"}, kDefaultGapMs, "a program's client, HEX file, default gap of 100 ms"},
      {false, {"--gap", "0", "fw.hex.syx"}, 0, "a program's client, .syx file, gap 0"},
      {true, {"--gap", "0", "fw.hex.syx"}, 0, "a card's port, .syx file, gap 0"},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<AlsaDevice> device =
        c.card ? AlsaDevice::onCard(dir) : std::make_unique<AlsaDevice>(dir);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), {"--port", c.card ? kCardPort : device->address()});
    const ProgramRun run = runSend(dir, arguments);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.what;
    if (!c.card) {
      EXPECT_EQ(reportedPort(run.out), device->shownName()) << run.out;
    }
    EXPECT_EQ(lastLine(run.out).rfind("Sent 12 blocks in 14 messages in ", 0), 0u) << run.out;

    device->waitFor(expected.size(), kSettleTime);
    std::this_thread::sleep_for(kSettleTime);  // anything more would show now
    const std::vector<Arrival> arrivals = device->arrivals();
    expectWhole(arrivals, expected, c.what);
    reportPace(c.what, checkPace(arrivals, c.gapMs, kFirstArrivalAllowance));
  }
}

// --list shows each port as `aconnect -l` knows it, its client and port
// numbers beside its name, and `--port 20:0` picks a port by them; a name
// still picks it too, without the numbers.
TEST(SendOverAlsa, PortsAreListedWithTheirAddressAndPickedByIt) {
  TempDir dir;
  const std::vector<Bytes> expected = messagesOf(writeHexAndConvert(dir, "fw.hex", {0x42}));
  AlsaDevice device(dir);
  const ProgramRun list = runSend(dir, {"--list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out.rfind("1: " + kMidiThrough + " (ALSA)\n", 0), 0u) << list.out;
  EXPECT_NE(list.out.find(": " + kCardPort + " "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(": " + device.shownName() + " (ALSA)\n"), std::string::npos) << list.out;

  const struct {
    std::string port;
    std::string shown;
  } cases[] = {
      {device.address(), device.shownName()},
      {"vorlane-test-device:in", device.shownName()},
      {"14:0", kMidiThrough},
  };
  std::size_t received = 0;
  for (const auto& c : cases) {
    const ProgramRun run = runSend(dir, {"--port", c.port, "--gap", "0", "fw.hex"});
    EXPECT_EQ(run.status, 0) << c.port << "\n" << run.err;
    EXPECT_EQ(reportedPort(run.out), c.shown) << c.port;
    if (c.shown == device.shownName()) received += expected.size();
    std::this_thread::sleep_for(kSettleTime);
    EXPECT_EQ(device.arrivals().size(), received) << c.port;
  }
  const ProgramRun nobody = runSend(dir, {"--port", "99:0", "fw.hex"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.err.rfind("Error: no MIDI output port matches \"99:0\". The ports are:\n", 0),
            0u)
      << nobody.err;
}

// Two vorlane-send runs to one port: the second refuses before it sends
// anything, naming the first's process. Another program connected into the
// port (here the sequencer's own "Midi Through") is named in a warning, and
// the transfer goes ahead.
TEST(SendOverAlsa, ASecondSenderRefusesAndOtherWritersAreNamed) {
  TempDir dir;
  const std::vector<Bytes> first =
      messagesOf(writeHexAndConvert(dir, "first.hex", randomFirmware(10 * 256)));
  writeHexAndConvert(dir, "second.hex", randomFirmware(4 * 256));
  AlsaDevice device(dir);
  // Slow enough (about 6 s) that the second one, which a sanitizer build
  // on a loaded machine may take seconds to start, comes while it sends.
  const auto firstSend =
      startSend(dir, {"--port", device.address(), "--gap", "300", "first.hex.syx"});
  ASSERT_TRUE(device.waitFor(2, kStartTimeout));
  const ProgramRun second =
      runSend(dir, {"--port", device.address(), "--gap", "0", "second.hex.syx"});
  const pid_t firstProcess = firstSend->pid();
  const ProgramRun firstRun = firstSend->wait(kTransferTimeout);
  device.waitFor(first.size(), kSettleTime);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Error: another vorlane-send (process " + std::to_string(firstProcess) +
                            ") is sending to \"" + device.shownName() +
                            "\". Wait for it to finish.\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(firstRun.status, 0) << firstRun.err;
  expectWhole(device.arrivals(), first, "the first sender's");

  ASSERT_EQ(runProgram({"aconnect", "14:0", device.address()}, dir.path()).status, 0);
  const ProgramRun run = runSend(dir, {"--port", device.address(), "--gap", "0", "second.hex"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Warning: " + kMidiThrough + " also sends to \"" + device.shownName() +
                         "\": its messages will reach the device between vorlane-send's (a "
                         "DAW's clock, a keyboard). If the device does not take the firmware, "
                         "stop " +
                         kMidiThrough + " and send the file again.\n");
}

/// The vorlane-send `program` run with `arguments` as the user `uid` (in group
/// audio, which may use the sequencer), with a umask that lets no other user
/// read its files.
std::vector<std::string> asUser(uid_t uid, const std::string& program,
                                const std::vector<std::string>& arguments) {
  const group* audio = getgrnam("audio");
  const std::string id = std::to_string(uid);
  std::vector<std::string> command = {
      "setpriv",
      "--reuid=" + id,
      "--regid=" + id,
      "--groups=" + std::to_string(audio != nullptr ? audio->gr_gid : 0),
      "--",
      "sh",
      "-c",
      "umask 077 && exec \"$0\" \"$@\"",
      program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

/// The lock files in the system's folder for them whose names begin with `prefix`.
std::vector<std::filesystem::path> lockFiles(const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator("/run/lock")) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
  }
  return files;
}

// The lock is every user's: while one user sends to a port, another user's
// vorlane-send and root's are refused with the first's process named, the
// lock file living in /run/lock (mode 1777 on Debian) and made by a user
// whose umask lets nobody else read a file, with the kernel guarding other
// users' files in such a folder as Debian's systemd has it do
// (fs.protected_regular). Once the first is done, the second user sends
// through the same file.
TEST(SendOverAlsa, TwoUsersNeverSendToOnePortAtOnce) {
  TempDir dir;
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
      std::filesystem::perm_options::add);
  std::ofstream("/proc/sys/fs/protected_regular") << "1\n";
  const std::vector<Bytes> first =
      messagesOf(writeHexAndConvert(dir, "first.hex", randomFirmware(30 * 256)));
  const std::vector<Bytes> second =
      messagesOf(writeHexAndConvert(dir, "second.hex", randomFirmware(4 * 256)));
  constexpr uid_t kFirstUser = 4001;
  constexpr uid_t kSecondUser = 4002;
  AlsaDevice device(dir);
  const std::string port = device.address();
  const std::string prefix = "vorlane-send-vorlane-test-device_in-";
  for (const auto& stale : lockFiles(prefix)) std::filesystem::remove(stale);
  // The users run a copy every user may reach, as an installed one is: the
  // build's own may lie in a folder only root may enter (/root).
  const std::string program = dir.path() + "/vorlane-send";
  std::filesystem::copy_file(VORLANE_SEND_BINARY, program);

  ChildProcess firstSend(
      asUser(kFirstUser, program, {"--port", port, "--gap", "50", "first.hex.syx"}), dir.path());
  ASSERT_TRUE(device.waitFor(2, kStartTimeout))
      << "the first user's vorlane-send: " << firstSend.wait(kSettleTime).err;
  const std::string refused = "Error: another vorlane-send (process " +
                              std::to_string(firstSend.pid()) + ") is sending to \"" +
                              device.shownName() + "\". Wait for it to finish.\n";
  const struct {
    const char* who;
    ProgramRun run;
  } others[] = {
      {"another user",
       runProgram(asUser(kSecondUser, program, {"--port", port, "second.hex.syx"}), dir.path())},
      {"root", runSend(dir, {"--port", port, "second.hex.syx"})},
  };
  const ProgramRun firstRun = firstSend.wait(kTransferTimeout);
  for (const auto& other : others) {
    EXPECT_EQ(other.run.status, 1) << other.who;
    EXPECT_EQ(other.run.err, refused) << other.who;
    EXPECT_EQ(other.run.out, "") << other.who;
  }
  EXPECT_EQ(firstRun.status, 0) << firstRun.err;
  device.waitFor(first.size(), kSettleTime);
  expectWhole(device.arrivals(), first, "the first user's");

  const std::vector<std::filesystem::path> files = lockFiles(prefix);
  ASSERT_EQ(files.size(), 1u);
  struct stat status {};
  ASSERT_EQ(stat(files.front().c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kFirstUser);
  EXPECT_EQ(status.st_mode & 07777, 0644u);

  const ProgramRun then = runProgram(
      asUser(kSecondUser, program, {"--port", port, "--gap", "0", "second.hex.syx"}), dir.path());
  EXPECT_EQ(then.status, 0) << then.err;
  EXPECT_EQ(then.err, "");
  device.waitFor(first.size() + second.size(), kSettleTime);
  std::vector<Bytes> both = first;
  both.insert(both.end(), second.begin(), second.end());
  expectWhole(device.arrivals(), both, "the first user's, then the second's");
  EXPECT_EQ(lockFiles(prefix).size(), 1u);
}

// A signal during a transfer (Ctrl-C, SIGTERM, a closed terminal's SIGHUP):
// the messages already sent arrive whole, no other one follows, and the exit
// status is 128 + the signal.
TEST(SendOverAlsa, ASignalStopsBetweenTwoMessages) {
  expectSignalsStopBetweenTwoMessages(
      {VORLANE_BINARY, VORLANE_SEND_BINARY, kStartTimeout, kSettleTime},
      [](const TempDir& dir) { return std::make_unique<AlsaDevice>(dir); },
      [](const AlsaDevice& device) { return std::vector<std::string>{"--port", device.address()}; });
}

// The device's program ends after message 5: the kernel removes the
// subscription and accepts later events for it without a word, so
// vorlane-send must look; it stops with "went away" naming how far it got,
// never "Sent".
TEST(SendOverAlsaFaults, ADeviceProgramThatEndsIsGoneNeverSent) {
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(10 * 256)));
  AlsaDevice device(dir, {"--exit-after", "5"});
  const ProgramRun run = runSend(dir, {"--port", device.address(), "--gap", "50", "fw.hex.syx"});
  device.wait();
  const std::vector<Bytes> received = messagesIn(device.arrivals());
  const std::size_t sent = messagesBefore(run.err);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, wentAway(device.shownName(), sent, 12));
  EXPECT_GE(sent, 5u);
  EXPECT_LT(sent, 12u);
  EXPECT_EQ(run.out.find("Sent"), std::string::npos) << run.out;
  EXPECT_EQ(received.size(), 5u);
  expectPrefix(received, expected, "the device's program ended");
}

/// The virtual MIDI card's device under its driver ("snd_virmidi.0").
std::string cardDevice() {
  for (const auto& entry : std::filesystem::directory_iterator(kCardDriver)) {
    const std::string name = entry.path().filename();
    if (name.rfind("snd_virmidi.", 0) == 0) return name;
  }
  return "";
}

/// Writes `device` to the driver's `action` file ("unbind", "bind") in a
/// process of its own: unbinding waits until the card's files are closed.
ProgramRun cardAction(const TempDir& dir, const std::string& action, const std::string& device) {
  return ChildProcess({"sh", "-c", "echo " + device + " > " + (kCardDriver / action).string()},
                      dir.path())
      .wait(kStartTimeout);
}

// The card unplugged mid-transfer, as a USB interface pulled out: its
// driver is unbound through sysfs, which disconnects the card, its raw MIDI
// device (whose reader then fails with "No such device") and its sequencer
// client. vorlane-send stops with "went away", never "Sent"; the card is
// bound again afterwards.
TEST(SendOverAlsaFaults, AnUnpluggedCardIsGoneNeverSent) {
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(10 * 256)));
  const std::string card = cardDevice();
  ASSERT_FALSE(card.empty()) << "no virtual MIDI card under " << kCardDriver;
  const std::unique_ptr<AlsaDevice> device = AlsaDevice::onCard(dir);
  const auto send = startSend(dir, {"--port", kCardPort, "--gap", "50", "fw.hex.syx"});
  ASSERT_TRUE(device->waitFor(5, kStartTimeout));
  const ProgramRun unbind = cardAction(dir, "unbind", card);
  const ProgramRun run = send->wait(kTransferTimeout);
  std::this_thread::sleep_for(kSettleTime);
  const std::vector<Bytes> received = messagesIn(device->arrivals());
  const std::size_t sent = messagesBefore(run.err);
  EXPECT_EQ(unbind.status, 0) << unbind.err;
  EXPECT_TRUE(device->told("disconnected No such device")) << device->output();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, wentAway(reportedPort(run.out), sent, 12)) << run.out;
  EXPECT_EQ(reportedPort(run.out).rfind(kCardPort + " ", 0), 0u) << run.out;
  EXPECT_GE(received.size(), 5u);
  EXPECT_LE(received.size(), sent);
  EXPECT_LT(sent, 12u);
  EXPECT_EQ(run.out.find("Sent"), std::string::npos) << run.out;
  expectPrefix(received, expected, "the card unplugged");

  EXPECT_EQ(cardAction(dir, "bind", card).status, 0);
  EXPECT_TRUE(
      waitUntil([&] { return runSend(dir, {"--list"}).out.find(kCardPort) != std::string::npos; },
                kStartTimeout));
}

// No other program can remove vorlane-send's connection to the port: its
// sending port lets no other program subscribe it, so the kernel refuses
// `aconnect -d` and even the destination's own program with "Operation not
// permitted", and the transfer arrives whole.
TEST(SendOverAlsaFaults, NoOtherProgramCanRemoveTheConnection) {
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(10 * 256)));
  {
    AlsaDevice device(dir);
    const auto send = startSend(dir, {"--port", device.address(), "--gap", "50", "fw.hex.syx"});
    ASSERT_TRUE(device.waitFor(5, kStartTimeout));
    const std::string output = device.output();
    const std::size_t at = output.find("subscribed ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string sender = output.substr(at + 11, output.find('\n', at) - at - 11);
    const ProgramRun remove = runProgram({"aconnect", "-d", sender, device.address()}, dir.path());
    const ProgramRun run = send->wait(kTransferTimeout);
    std::this_thread::sleep_for(kSettleTime);
    EXPECT_NE(remove.status, 0);
    EXPECT_EQ(remove.err, "Disconnection failed (Operation not permitted)\n");
    EXPECT_EQ(run.status, 0) << run.err;
    expectWhole(device.arrivals(), expected, "aconnect -d");
  }
  {
    AlsaDevice device(dir, {"--unsubscribe-after", "5"});
    const ProgramRun run = runSend(dir, {"--port", device.address(), "--gap", "50", "fw.hex.syx"});
    std::this_thread::sleep_for(kSettleTime);
    EXPECT_TRUE(device.told("disconnect ")) << device.output();
    EXPECT_NE(device.output().find(": Operation not permitted\n"), std::string::npos)
        << device.output();
    EXPECT_EQ(run.status, 0) << run.err;
    expectWhole(device.arrivals(), expected, "the destination's own program");
  }
}

// A firmware of 40 blocks (42 messages, over eight times what the queue
// holds) without a gap to a program that stops reading for 3 s after message
// 20, its queue small (100 cells, about 5 messages): a queue that overflows
// loses everything in it, so vorlane-send waits for room before each
// message. At the end of its stall 20 one-cell events from elsewhere join
// its queue (a message takes 13): vorlane-send leaves room for them, so the
// queue never overflows, which would lose the messages waiting in it too.
// Every message arrives, whole and in order, and the pace holds.
TEST(SendOverAlsaQueue, ManyQueuesOfFirmwareWithoutAGapArriveWhole) {
  constexpr std::size_t kBlocks = 40;
  TempDir dir;
  const std::vector<Bytes> expected =
      messagesOf(writeHexAndConvert(dir, "fw.hex", randomFirmware(kBlocks * 256)));
  ASSERT_EQ(expected.size(), kBlocks + 2);
  AlsaDevice device(dir, {"--pool", "100", "--stall-after", "20", "3000", "--others-after-stall",
                          "20"});
  const ProgramRun run = startSend(dir, {"--port", device.address(), "--gap", "0", "fw.hex.syx"})
                             ->wait(std::chrono::minutes(5));
  device.waitFor(expected.size(), kSettleTime);
  std::this_thread::sleep_for(kSettleTime);
  const std::vector<Arrival> arrivals = device.arrivals();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lastLine(run.out).rfind("Sent 40 blocks in 42 messages in ", 0), 0u) << run.out;
  EXPECT_FALSE(device.told("overrun")) << "the program's queue overflowed";
  EXPECT_FALSE(device.told("others' event refused")) << "no room was left for others' events";
  expectWhole(arrivals, expected, "eight queues of firmware");
  reportPace("40 blocks, gap 0, a program that stalls for 3 s",
             checkPace(arrivals, 0, kFirstArrivalAllowance));
}

/// vorlane-send `arguments` run as a user outside every group ("nobody").
std::vector<std::string> asOutsider(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {
      "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", VORLANE_SEND_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

/// vorlane-send `arguments` run where /dev/snd is empty (a mount namespace
/// of its own), as on a machine without the kernel's sequencer.
std::vector<std::string> withoutSequencer(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"unshare",
                                      "--mount",
                                      "sh",
                                      "-c",
                                      "mount -t tmpfs none /dev/snd && exec \"$0\" \"$@\"",
                                      VORLANE_SEND_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// A user who cannot reach the sequencer is told why in the system's words,
// with what to do: outside the group that owns /dev/snd/seq (Permission
// denied), or without /dev/snd/seq (no sequencer in the kernel). --list and
// a transfer both say which MIDI systems were tried and what each answered.
TEST(SendOverAlsaUnreachable, TheUserIsToldWhyAndWhatToDo) {
  TempDir dir;
  writeHexAndConvert(dir, "fw.hex", {0x42});
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
      std::filesystem::perm_options::add);
  const std::string noAccess =
      "  ALSA: cannot open /dev/snd/seq: Permission denied. Only the group audio may use it: add "
      "yourself to it with \"sudo adduser $USER audio\", log in again, then try again.\n"
      "  Jack: no server is running.\n";
  const std::string noDevice = noSequencerAnswer() + "  Jack: no server is running.\n";
  const std::string noPort =
      "Error: no MIDI output port found. Connect the MIDI interface and try again.\n"
      "The MIDI systems tried:\n";
  const struct {
    const char* what;
    std::vector<std::string> command;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"--list outside group audio", asOutsider({"--list"}), 0,
       "No MIDI output port found. The MIDI systems tried:\n" + noAccess, ""},
      {"a transfer outside group audio", asOutsider({"fw.hex"}), 1, "", noPort + noAccess},
      {"--list without the sequencer", withoutSequencer({"--list"}), 0,
       "No MIDI output port found. The MIDI systems tried:\n" + noDevice, ""},
      {"a transfer without the sequencer", withoutSequencer({"fw.hex"}), 1, "", noPort + noDevice},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runProgram(c.command, dir.path());
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

}  // namespace
