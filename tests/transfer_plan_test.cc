#include "transfer/transfer_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "image/crc32.h"
#include "image/hex_loader.h"
#include "sysex/sysex_stream.h"
#include "test_support.h"
#include "transfer/plan_report.h"
#include "transfer/refusal_text.h"

namespace {

using namespace test_support;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// The .syx file the converter writes for `firmware` at address 0.
Bytes syxFor(const Bytes& firmware) { return bytesOf(sysexFileFor(firmware)); }

TransferPlan planFor(const Bytes& file) {
  TransferPlan plan;
  PlanProblem problem;
  EXPECT_TRUE(makeTransferPlan(file.data(), file.size(), plan, problem)) << refusalText(problem);
  return plan;
}

// A HEX file and the .syx the converter makes of it give the same stream,
// the same blocks and the same CRC-32, that of the firmware with its last
// block filled up with erased flash.
TEST(TransferPlan, AHexFileAndItsSyxGiveTheSamePlan) {
  const Bytes firmware = countingBytes(1000, 0x21);
  const TransferPlan fromHex = planFor(bytesOf(hexFileFor(firmware)));
  const TransferPlan fromSyx = planFor(syxFor(firmware));

  EXPECT_EQ(fromHex.kind, FileKind::kIntelHex);
  EXPECT_EQ(fromSyx.kind, FileKind::kSysexStream);
  EXPECT_EQ(fromHex.stream, syxFor(firmware));
  EXPECT_EQ(fromSyx.stream, fromHex.stream);
  EXPECT_EQ(fromHex.blockCount, 4u);
  EXPECT_EQ(fromSyx.blockCount, 4u);
  EXPECT_EQ(fromHex.image.byteTotal, 1000u);
  EXPECT_EQ(fromSyx.image.byteTotal, 1024u);

  Bytes blocks = firmware;
  blocks.resize(1024, kErasedByte);
  EXPECT_EQ(fromHex.crc, crc32(blocks.data(), blocks.size()));
  EXPECT_EQ(fromSyx.crc, fromHex.crc);

  // Each plan keeps the image it was made from.
  EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), fromHex.image.data.begin()));
  EXPECT_EQ(fromSyx.image.data, fromHex.image.data);

  // The page's way: the plan of an image already loaded is the HEX file's.
  FirmwareImage image(kImageCapacity);
  const std::string hex = hexFileFor(firmware);
  ASSERT_TRUE(loadHexText(image, hex.data(), hex.size()));
  TransferPlan fromImage;
  PlanProblem problem;
  ASSERT_TRUE(makeImagePlan(image, fromImage, problem));
  EXPECT_EQ(fromImage.kind, FileKind::kIntelHex);
  EXPECT_EQ(fromImage.stream, fromHex.stream);
  EXPECT_EQ(fromImage.image.byteTotal, 1000u);
  EXPECT_EQ(fromImage.crc, fromHex.crc);
}

// An image that does not fit the bootloader gets the HEX file's refusal.
TEST(TransferPlan, AnImageIsJudgedAsItsHexFile) {
  FirmwareImage image(kImageCapacity);
  image.lowestAddress = 0x100;
  image.byteTotal = 0x200;
  TransferPlan plan;
  PlanProblem problem;
  EXPECT_FALSE(makeImagePlan(image, plan, problem));
  EXPECT_EQ(problem.defect, PlanDefect::kHex);
  EXPECT_EQ(problem.fault.kind, LoadFaultKind::kNotFromZero);
  EXPECT_EQ(problem.fault.address, 0x100u);
}

TEST(TransferPlan, CutsTheStreamIntoItsMessages) {
  const TransferPlan plan = planFor(bytesOf(hexFileFor(countingBytes(513))));
  ASSERT_EQ(plan.messages.size(), 5u);
  std::size_t next = 0;
  for (std::size_t i = 0; i < plan.messages.size(); ++i) {
    const bool frame = i == 0 || i + 1 == plan.messages.size();
    EXPECT_EQ(plan.messages[i].offset, next) << i;
    EXPECT_EQ(plan.messages[i].length, frame ? kFrameMessageSize : kDataMessageSize) << i;
    EXPECT_EQ(plan.stream[next], kSysexStart) << i;
    next += plan.messages[i].length;
    EXPECT_EQ(plan.stream[next - 1], kSysexEnd) << i;
  }
  EXPECT_EQ(next, plan.stream.size());
}

// The report before sending, as vorlane-send prints it and, without the two
// lines about sending, as the page shows it; and the error line for a refusal.
TEST(PlanReport, NamesTheFileAndItsFigures) {
  const TransferPlan plan = planFor(bytesOf(hexFileFor(countingBytes(1000, 0x21))));
  const SendingSetup sending{"Port 1", 100};
  EXPECT_EQ(planReport("fw.hex", plan, &sending),
            "File:      fw.hex (Intel HEX)\n"
            "Port:      Port 1\n"
            "Blocks:    4, 1000 bytes of data\n"
            "CRC-32:    46ebb954\n"
            "Transfer:  1.2 s at a gap of 100 ms\n");
  EXPECT_EQ(planReport("fw.hex", plan, nullptr),
            "File:      fw.hex (Intel HEX)\n"
            "Blocks:    4, 1000 bytes of data\n"
            "CRC-32:    46ebb954\n");
  PlanProblem problem;
  problem.defect = PlanDefect::kHex;
  problem.fault.kind = LoadFaultKind::kNoData;
  EXPECT_EQ(refusalMessage("fw.hex", problem),
            "Error: cannot send \"fw.hex\": the Intel HEX file holds no data.\n");
}

TEST(TransferPlan, RefusesWhatTheConverterRefuses) {
  const std::string end = endRecord() + "\n";
  const struct {
    const char* comment;
    std::string file;
    PlanDefect defect;
    /// The bootloader's judgement, for a file loaded whole; kNone for the others.
    LoadFaultKind judged;
    std::string text;
  } cases[] = {
      {"an empty file", "", PlanDefect::kHex, LoadFaultKind::kNone,
       "the file is neither a SysEx stream (its first byte is not 0xF0) nor valid Intel HEX"},
      {"a wrong checksum", ":0100000001FF\n" + end, PlanDefect::kHex, LoadFaultKind::kNone,
       "line 1, column 12: the checksum is 0xFF, but the record's bytes need 0xFE"},
      {"a .syx with a line break before it", "\n" + std::string(8, '\xF0'),
       PlanDefect::kHex, LoadFaultKind::kNone,
       "the file is neither a SysEx stream (its first byte is not 0xF0) nor valid Intel HEX"},
      {"no data", end, PlanDefect::kHex, LoadFaultKind::kNoData, "the Intel HEX file holds no data"},
      {"one byte past the bootloader's area", hexFileFor(Bytes(kMaxDataSize + 1, 0)),
       PlanDefect::kHex, LoadFaultKind::kTooBig,
       "the data reach address 0x3E000, past the bootloader's limit: the firmware may fill "
       "addresses 0 to 0x3DFFF (253952 bytes)"},
      {"data from 0x100", dataRecord(0x100, {1}) + "\n" + end, PlanDefect::kHex,
       LoadFaultKind::kNotFromZero,
       "the data start at address 0x100 (256), not at 0"},
      {"a stream with a stray byte", "\xF0x", PlanDefect::kSysexStream, LoadFaultKind::kNone,
       "message 1, byte offset 1 holds 0x78: the header must have 0x7D there"},
  };
  for (const auto& c : cases) {
    TransferPlan plan;
    PlanProblem problem;
    const Bytes file = bytesOf(c.file);
    EXPECT_FALSE(makeTransferPlan(file.data(), file.size(), plan, problem)) << c.comment;
    EXPECT_EQ(problem.defect, c.defect) << c.comment;
    if (c.judged != LoadFaultKind::kNone) {
      EXPECT_EQ(problem.fault.kind, c.judged) << c.comment;
    }
    EXPECT_EQ(refusalText(problem), c.text) << c.comment;
  }
}

TEST(LoadTransferPlan, ReadsFilesAsMakeTransferPlanReadsBytes) {
  TempDir dir;
  const Bytes firmware = countingBytes(kMaxDataSize, 3);
  const std::string hex = hexFileFor(firmware);
  const Bytes syx = syxFor(firmware);
  writeFile(dir.file("fw.hex"), hex);
  writeFile(dir.file("fw.hex.syx"), std::string(syx.begin(), syx.end()));
  for (const char* name : {"fw.hex", "fw.hex.syx"}) {
    TransferPlan plan;
    PlanProblem problem;
    ASSERT_TRUE(loadTransferPlan(dir.file(name), plan, problem)) << name;
    EXPECT_EQ(plan.stream, syx) << name;
    EXPECT_EQ(plan.crc, crc32(firmware.data(), firmware.size())) << name;
    EXPECT_EQ(plan.messages.size(), 994u) << name;
  }
}

TEST(LoadTransferPlan, RefusesFilesItCannotUse) {
  TempDir dir;
  const Bytes syx = syxFor(countingBytes(kMaxDataSize));
  // A whole stream followed by far more than it may hold: judged on its
  // first fault without reading the rest.
  std::string longFile(syx.begin(), syx.end());
  longFile += std::string(4 << 20, '\x0F');
  writeFile(dir.file("long.syx"), longFile);
  const struct {
    const char* comment;
    std::string path;
    PlanDefect defect;
    std::string text;
  } cases[] = {
      {"a missing file", dir.file("missing.hex"), PlanDefect::kCannotOpen,
       "the file cannot be opened"},
      {"a folder", dir.path(), PlanDefect::kCannotRead, "the file cannot be read"},
      {"bytes after a whole stream", dir.file("long.syx"), PlanDefect::kSysexStream,
       "byte offset 515856 holds 0x0F after the end message; nothing may follow it"},
  };
  for (const auto& c : cases) {
    TransferPlan plan;
    PlanProblem problem;
    EXPECT_FALSE(loadTransferPlan(c.path, plan, problem)) << c.comment;
    EXPECT_EQ(problem.defect, c.defect) << c.comment;
    EXPECT_EQ(refusalText(problem), c.text) << c.comment;
  }
}

}  // namespace
