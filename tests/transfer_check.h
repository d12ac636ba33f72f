// What the end-to-end tests of vorlane-send through a real MIDI transport
// (JACK, the ALSA sequencer) share: firmware made and converted for a run,
// the messages a device should receive, and the checks of what it received
// (whole messages, in order, never sooner than the pace allows).
#ifndef VORLANE_TESTS_TRANSFER_CHECK_H_
#define VORLANE_TESTS_TRANSFER_CHECK_H_

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_support.h"

namespace test_support {

using SteadyTime = std::chrono::steady_clock::time_point;

/// A message as a stand-in device received it, and when.
struct Arrival {
  Bytes message;
  SteadyTime at;
};

/// Random firmware of `size` bytes (the same bytes for the same size).
Bytes randomFirmware(std::size_t size);

/// Writes `name` in `dir` holding `firmware` as Intel HEX and converts it
/// with the converter `vorlane`; returns the .syx file it wrote.
Bytes writeHexAndConvert(const std::string& vorlane, const TempDir& dir, const std::string& name,
                         const Bytes& firmware);

/// The messages of `arrivals`, without their times.
std::vector<Bytes> messagesIn(const std::vector<Arrival>& arrivals);

/// The numbers of the `expected` messages that are not among `arrivals`.
std::string missingMessages(const std::vector<Arrival>& arrivals,
                            const std::vector<Bytes>& expected);

/// Checks that `arrivals` are the messages of `expected`, whole, in order,
/// none missing and none more.
void expectWhole(const std::vector<Arrival>& arrivals, const std::vector<Bytes>& expected,
                 const std::string& what);

/// Checks that `received` are the first messages of `expected`, whole.
void expectPrefix(const std::vector<Bytes>& received, const std::vector<Bytes>& expected,
                  const std::string& what);

/// Checks a run that `signal` stopped once at least `atLeast` of the
/// `expected` messages had arrived: its exit status 128 + the signal, the
/// "Stopped after message k of M" line with k the messages that arrived,
/// fewer than all, and those the first of `expected`, whole.
void expectStoppedBySignal(const ProgramRun& run, int signal, const std::vector<Arrival>& arrivals,
                           const std::vector<Bytes>& expected, std::size_t atLeast);

/// The programs a signal check runs, and how long it gives them.
struct SignalCheckSetup {
  std::string vorlane;
  std::string vorlaneSend;
  /// How long the device may take to see its fourth message, and the run to end.
  std::chrono::milliseconds timeout;
  /// How long after the run a message sent late would still arrive.
  std::chrono::milliseconds settle;
};

/// A signal during a transfer (Ctrl-C, SIGTERM, a closed terminal's SIGHUP),
/// on any transport: sends a firmware of 10 blocks at a gap of 50 ms to a
/// device `newDevice(dir)` makes afresh for each signal (a stand-in with
/// waitFor() and arrivals()), the run choosing it with `portArguments(device)`,
/// stops the run with the signal once 4 messages have arrived, and checks it
/// with expectStoppedBySignal.
template <typename NewDevice, typename PortArguments>
void expectSignalsStopBetweenTwoMessages(const SignalCheckSetup& setup, NewDevice newDevice,
                                         PortArguments portArguments) {
  constexpr std::size_t kFirmwareBlocks = 10;
  constexpr std::size_t kBlockBytes = 256;
  constexpr std::size_t kArrivedBeforeSignal = 4;
  TempDir dir;
  const std::vector<Bytes> expected = messagesOf(
      writeHexAndConvert(setup.vorlane, dir, "fw.hex", randomFirmware(kFirmwareBlocks * kBlockBytes)));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const auto device = newDevice(dir);
    std::vector<std::string> command = {setup.vorlaneSend};
    for (const std::string& argument : portArguments(*device)) command.push_back(argument);
    command.insert(command.end(), {"--gap", "50", "fw.hex.syx"});
    ChildProcess send(command, dir.path());
    ASSERT_TRUE(device->waitFor(kArrivedBeforeSignal, setup.timeout)) << "signal " << signal;
    send.signal(signal);
    const ProgramRun run = send.wait(setup.timeout);
    std::this_thread::sleep_for(setup.settle);
    expectStoppedBySignal(run, signal, device->arrivals(), expected, kArrivedBeforeSignal);
  }
}

/// The last line of `text`.
std::string lastLine(const std::string& text);

/// "Error: the MIDI port ... went away after message N of M. ..." for `port`.
std::string wentAway(const std::string& port, std::size_t sent, std::size_t total);

/// N in "... after message N of ...", or 0.
std::size_t messagesBefore(const std::string& err);

/// What a stand-in saw of the pace, in milliseconds.
struct PaceFigures {
  /// Each arrival gap minus its floor (the predecessor's spacing).
  std::vector<double> overFloor;
  /// The least margin of any arrival over the first arrival plus the sum of
  /// the spacings before it.
  double leastMargin = 0;
  /// From the first arrival to the last, and the sum of the spacings between them.
  double took = 0;
  double floor = 0;
};

/// Checks that no message arrived sooner than the pace allows: none sooner
/// after the first than the sum of the spacings of those before it, less
/// `allowance` (the first message may have waited longer to reach the
/// stand-in than a later one). Comparing with the first arrival rather than
/// with the previous one keeps the allowance from adding up: a sender that
/// is early by e per message shows after allowance / e messages, and one
/// that forgets the wire time or the gap at once.
PaceFigures checkPace(const std::vector<Arrival>& arrivals, std::uint32_t gapMs,
                      std::chrono::microseconds allowance);

/// Prints the smallest, median and largest arrival gap minus its floor, the
/// least margin, and the whole transfer's time against its floor.
void reportPace(const std::string& what, PaceFigures figures);

}  // namespace test_support

#endif  // VORLANE_TESTS_TRANSFER_CHECK_H_
