#include "transfer_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>

#include "child_process.h"
#include "transfer/pacing.h"

namespace test_support {

namespace {

double millisBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double millis(Microseconds duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

Bytes randomFirmware(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  Bytes firmware(size);
  for (auto& byte : firmware) byte = static_cast<std::uint8_t>(random());
  return firmware;
}

Bytes writeHexAndConvert(const std::string& vorlane, const TempDir& dir, const std::string& name,
                         const Bytes& firmware) {
  writeFile(dir.file(name), hexFileFor(firmware));
  const ProgramRun run = runProgram({vorlane, name}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string syx = readFile(dir.file(name + ".syx"));
  return Bytes(syx.begin(), syx.end());
}

std::vector<Bytes> messagesIn(const std::vector<Arrival>& arrivals) {
  std::vector<Bytes> messages;
  for (const auto& arrival : arrivals) messages.push_back(arrival.message);
  return messages;
}

std::string missingMessages(const std::vector<Arrival>& arrivals,
                            const std::vector<Bytes>& expected) {
  std::string missing;
  std::size_t next = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (next < arrivals.size() && arrivals[next].message == expected[i]) {
      ++next;
    } else {
      missing += " " + std::to_string(i + 1);
    }
  }
  return missing;
}

void expectWhole(const std::vector<Arrival>& arrivals, const std::vector<Bytes>& expected,
                 const std::string& what) {
  ASSERT_EQ(arrivals.size(), expected.size())
      << what << ", missing messages:" << missingMessages(arrivals, expected);
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_EQ(arrivals[i].message, expected[i]) << what << ", message " << i + 1;
  }
}

void expectPrefix(const std::vector<Bytes>& received, const std::vector<Bytes>& expected,
                  const std::string& what) {
  ASSERT_LE(received.size(), expected.size()) << what;
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i], expected[i]) << what << ", message " << i + 1;
  }
}

void expectStoppedBySignal(const ProgramRun& run, int signal, const std::vector<Arrival>& arrivals,
                           const std::vector<Bytes>& expected, std::size_t atLeast) {
  const std::string what = "signal " + std::to_string(signal);
  EXPECT_EQ(run.status, 128 + signal) << what;
  EXPECT_GE(arrivals.size(), atLeast) << what;
  EXPECT_LT(arrivals.size(), expected.size()) << what;
  EXPECT_EQ(run.err, "Stopped after message " + std::to_string(arrivals.size()) + " of " +
                         std::to_string(expected.size()) +
                         ". The device now holds an incomplete firmware: send the whole file "
                         "again.\n")
      << what;
  expectPrefix(messagesIn(arrivals), expected, what);
}

std::string lastLine(const std::string& text) {
  const std::size_t end = text.size() > 0 ? text.size() - 1 : 0;
  const std::size_t start = text.rfind('\n', end > 0 ? end - 1 : 0);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

std::string wentAway(const std::string& port, std::size_t sent, std::size_t total) {
  return "Error: the MIDI port \"" + port + "\" went away after message " + std::to_string(sent) +
         " of " + std::to_string(total) +
         ". The device now holds an incomplete firmware: reconnect it and send the whole file "
         "again.\n";
}

std::size_t messagesBefore(const std::string& err) {
  const std::string marker = "after message ";
  const std::size_t at = err.find(marker);
  return at == std::string::npos ? 0 : std::stoul(err.substr(at + marker.size()));
}

PaceFigures checkPace(const std::vector<Arrival>& arrivals, std::uint32_t gapMs,
                      std::chrono::microseconds allowance) {
  PaceFigures figures;
  Microseconds schedule(0);
  for (std::size_t k = 1; k < arrivals.size(); ++k) {
    const Microseconds spacing = messageSpacing(arrivals[k - 1].message.size(), gapMs);
    schedule += spacing;
    const double margin = millisBetween(arrivals[0].at + schedule, arrivals[k].at);
    EXPECT_GE(arrivals[k].at - arrivals[0].at, schedule - allowance)
        << "message " << k + 1 << " arrived " << -margin << " ms before its time";
    figures.leastMargin = k == 1 ? margin : std::min(figures.leastMargin, margin);
    figures.overFloor.push_back(millisBetween(arrivals[k - 1].at, arrivals[k].at) -
                                millis(spacing));
  }
  if (!arrivals.empty()) figures.took = millisBetween(arrivals.front().at, arrivals.back().at);
  figures.floor = millis(schedule);
  return figures;
}

void reportPace(const std::string& what, PaceFigures figures) {
  std::vector<double>& overFloor = figures.overFloor;
  if (overFloor.empty()) return;
  std::sort(overFloor.begin(), overFloor.end());
  const double median = overFloor[overFloor.size() / 2];
  std::ostringstream text;
  text.precision(3);
  text << std::fixed << "arrival gap minus floor, " << what << ": smallest " << overFloor.front()
       << " ms, median " << median << " ms, largest " << overFloor.back() << " ms ("
       << overFloor.size() << " gaps); least margin over the first arrival's schedule "
       << figures.leastMargin << " ms; first to last arrival " << figures.took << " ms, floor "
       << figures.floor << " ms, ratio " << figures.took / figures.floor;
  std::cout << text.str() << "\n";
  testing::Test::RecordProperty("pace " + what, text.str());
}

}  // namespace test_support
