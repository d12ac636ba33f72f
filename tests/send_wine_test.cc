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

#include "child_process.h"
#include "image/crc32.h"
#include "sender/pacing.h"
#include "sender/transfer_plan.h"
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

/// `text` with every "\r\n" turned into "\n".
std::string withLfLineEnds(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

/// Runs vorlane-send.exe with `arguments` in `dir`, the stand-in set up by
/// `standin` ("VORLANE_STANDIN_...=value").
StandinRun runWithStandin(const TempDir& dir, const std::vector<std::string>& arguments,
                          std::vector<std::string> standin = {}) {
  const char* exe = std::getenv("VORLANE_STANDIN_EXE");
  if (exe == nullptr) {
    ADD_FAILURE() << "VORLANE_STANDIN_EXE is not set";
    return {};
  }
  std::vector<std::string> command = {"wine", exe};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const std::string recordName = "standin-record.txt";
  std::remove(dir.file(recordName).c_str());
  standin.push_back("VORLANE_STANDIN_RECORD=" + recordName);
  standin.push_back("VORLANE_STANDIN_PORT=" + kPortName);
  // Only a winmm.dll that is not Wine's own: the stand-in beside the .exe.
  standin.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;winmm=n");
  StandinRun run{runProgram(command, dir.path(), standin), readRecord(dir.file(recordName))};
  run.program.out = withLfLineEnds(run.program.out);
  run.program.err = withLfLineEnds(run.program.err);
  return run;
}

/// The plan vorlane-send makes of the file at `path`.
TransferPlan planOf(const std::string& path) {
  TransferPlan plan;
  PlanProblem problem;
  EXPECT_TRUE(loadTransferPlan(path, plan, problem)) << path;
  return plan;
}

/// The report vorlane-send prints before sending `plan` from `file` to the stand-in.
std::string reportFor(const std::string& file, const TransferPlan& plan, std::uint32_t gapMs) {
  return "File:      " + file + " (SysEx stream)\n" + "Port:      " + kPortLine + "\n" +
         "Blocks:    " + std::to_string(plan.blockCount) + ", " + std::to_string(plan.dataBytes) +
         " bytes of data\n" + "CRC-32:    " + formatCrc32(plan.crc) + "\n" +
         "Transfer:  " + formatDuration(timeToFinish(plan, 0, gapMs)) + " at a gap of " +
         std::to_string(gapMs) + " ms\n";
}

/// `plan`'s message `index` (from 0).
Bytes messageOf(const TransferPlan& plan, std::size_t index) {
  const MessageSpan& span = plan.messages[index];
  return Bytes(plan.stream.begin() + static_cast<std::ptrdiff_t>(span.offset),
               plan.stream.begin() + static_cast<std::ptrdiff_t>(span.offset + span.length));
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
  const TransferPlan plan = planOf(dir.file(file));
  const StandinRun run = runWithStandin(dir, {"--gap", "0", file});
  const std::string sent = "Sent " + std::to_string(plan.blockCount) + " blocks in " +
                           std::to_string(plan.messages.size()) + " messages in ";
  EXPECT_EQ(run.program.out.substr(0, run.program.out.rfind(sent) + sent.size()),
            reportFor(file, plan, 0) + sent);
  EXPECT_EQ(run.program.err, "");
  EXPECT_EQ(run.program.status, 0);
  EXPECT_TRUE(run.record.opened);
  ASSERT_EQ(run.record.taken.size(), plan.messages.size());
  Bytes all;
  for (std::size_t i = 0; i < plan.messages.size(); ++i) {
    EXPECT_EQ(run.record.taken[i].bytes, messageOf(plan, i)) << "message " << i + 1;
    all.insert(all.end(), run.record.taken[i].bytes.begin(), run.record.taken[i].bytes.end());
  }
  EXPECT_EQ(std::string(all.begin(), all.end()), readFile(dir.file(file)));
  EXPECT_TRUE(run.record.closed);
}

}  // namespace
