// The transfer users run: a firmware that fills the flash the bootloader
// takes (992 blocks, 994 messages), sent by vorlane-send at its default gap
// through a JACK server of this test's own (started by a CTest fixture,
// dummy driver), so that its 4 minutes 41 s run beside the other tests. Every
// message arrives whole, in order, none early, and vorlane-send says "Sent".
#include <gtest/gtest.h>

#include <chrono>

#include "child_process.h"
#include "image/firmware_image.h"
#include "midi_standin.h"
#include "sysex/sysex_stream.h"
#include "test_support.h"
#include "transfer/pacing.h"
#include "transfer_check.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

/// The blocks of a firmware that fills what the bootloader takes: 992.
constexpr std::size_t kFullBlocks = kMaxDataSize / kBlockSize;
/// The transfer's own time, 281 s, and room for a busy machine.
constexpr milliseconds kLongestRun(600000);
/// How long the stand-in waits for messages still on their way.
constexpr milliseconds kSettleTime(300);
/// One period of the server, and how late a stand-in on a shared machine
/// may be woken for its first cycle (as in send_jack_test.cc).
constexpr std::chrono::microseconds kAllowance =
    std::chrono::microseconds(VORLANE_JACK_PERIOD_MICROS) + milliseconds(20);

TEST(SendFullFirmwareOverJack, EveryMessageOfAFullFlashArrivesWholeAtTheDefaultPace) {
  TempDir dir;
  const std::vector<Bytes> expected = messagesOf(writeHexAndConvert(
      VORLANE_BINARY, dir, "fw.hex", randomFirmware(kMaxDataSize)));
  ASSERT_EQ(expected.size(), kFullBlocks + 2);
  MidiStandIn device("vorlane-test-full", "in");
  const ProgramRun run =
      ChildProcess({VORLANE_SEND_BINARY, "--port", device.name(), "fw.hex.syx"}, dir.path())
          .wait(kLongestRun);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lastLine(run.out).rfind("Sent 992 blocks in 994 messages in ", 0), 0u) << run.out;
  device.waitFor(expected.size(), kSettleTime);
  const std::vector<Arrival> arrivals = device.arrivals();
  expectWhole(arrivals, expected, "a full flash");
  reportPace("a full flash at the default gap", checkPace(arrivals, kDefaultGapMs, kAllowance));
}

}  // namespace
