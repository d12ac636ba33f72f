/*
 * Checks with GoogleTest how firmware files become transfer plans and how refused ones are
 * explained. Test firmware is written as Intel HEX or .syx bytes and goes through
 * makeTransferPlan, makeImagePlan or, from disk, loadTransferPlan; the plan is then compared with
 * a stream and a CRC-32 worked out apart from it. A refused input makes the call return false and
 * fill a PlanProblem, which refusalText and refusalRemedy turn into words for the user. Those
 * words are compared exactly, so a changed message needs a changed expectation here.
 */
#include "transfer/transfer_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "image/crc32.h"
#include "image/hex_loader.h"
#include "sysex/sysex_stream.h"
#include "test_support.h"
#include "transfer/plan_report.h"
#include "transfer/refusal_text.h"

namespace {

using namespace test_support;

// The length comes from the string, not from a terminator, so a zero byte inside the text would be
// kept.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// The .syx file the converter writes for `firmware` at address 0.
Bytes syxFor(const Bytes& firmware) { return bytesOf(sysexFileFor(firmware)); }

// A refusal only marks the test as failed and prints its reason; the plan is still returned, so
// checks after the call run on whatever it holds.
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
  // The HEX file tells how many bytes are firmware, but a .syx carries whole blocks: 1000 bytes
  // need 4 blocks of 256, so the 24 filler bytes count as data when read back from it.
  EXPECT_EQ(fromHex.image.byteTotal, 1000u);
  EXPECT_EQ(fromSyx.image.byteTotal, 1024u);

  Bytes blocks = firmware;
  blocks.resize(1024, kErasedByte);
  EXPECT_EQ(fromHex.crc, crc32(blocks.data(), blocks.size()));
  EXPECT_EQ(fromSyx.crc, fromHex.crc);

  // Each plan keeps the image it was made from.
  EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), fromHex.image.data.begin()));
  // The whole data are compared, not just the first 1024 bytes. They match although the byte
  // totals differ, because the filler has the value the HEX image holds where no record wrote.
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
  // Filled in by hand, with no HEX text behind it: the start address alone must bring the refusal,
  // reported as a kHex defect with the loader's kind of fault.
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
  // 513 bytes are two full blocks and one byte of a third, so 3 data messages between a start and
  // an end message make 5.
  const TransferPlan plan = planFor(bytesOf(hexFileFor(countingBytes(513))));
  // Fatal on purpose: the loop below indexes the stream by the messages' lengths, which means
  // little once the count is wrong.
  ASSERT_EQ(plan.messages.size(), 5u);
  std::size_t next = 0;
  for (std::size_t i = 0; i < plan.messages.size(); ++i) {
    const bool frame = i == 0 || i + 1 == plan.messages.size();
    // The running sum is the only offset accepted, so a gap or an overlap between two messages
    // fails here.
    EXPECT_EQ(plan.messages[i].offset, next) << i;
    EXPECT_EQ(plan.messages[i].length, frame ? kFrameMessageSize : kDataMessageSize) << i;
    EXPECT_EQ(plan.stream[next], kSysexStart) << i;
    next += plan.messages[i].length;
    EXPECT_EQ(plan.stream[next - 1], kSysexEnd) << i;
  }
  // The lengths must add up to the whole stream, with no byte left outside a message.
  EXPECT_EQ(next, plan.stream.size());
}

// The report before sending, as vorlane-send prints it and, without the two
// lines about sending, as the page shows it; and the error line for a refusal.
TEST(PlanReport, NamesTheFileAndItsFigures) {
  // The CRC-32 below is a literal that belongs to exactly these bytes; another length or start
  // value needs a new one.
  const TransferPlan plan = planFor(bytesOf(hexFileFor(countingBytes(1000, 0x21))));
  const SendingSetup sending{"Port 1", 100};
  EXPECT_EQ(planReport("fw.hex", plan, &sending),
            "File:      fw.hex (Intel HEX)\n"
            "Port:      Port 1\n"
            "Blocks:    4 in 6 messages, 1024 bytes of flash\n"
            "CRC-32:    46ebb954\n"
            "Transfer:  1.2 s at a gap of 100 ms\n");
  EXPECT_EQ(planReport("fw.hex", plan, nullptr),
            "File:      fw.hex (Intel HEX)\n"
            "Blocks:    4 in 6 messages, 1024 bytes of flash\n"
            "CRC-32:    46ebb954\n");
  // Only the defect and the fault's kind are set; the message joins the refusal's text and its
  // remedy, each on a line of its own.
  PlanProblem problem;
  problem.defect = PlanDefect::kHex;
  problem.fault.kind = LoadFaultKind::kNoData;
  EXPECT_EQ(refusalMessage("fw.hex", problem),
            "Error: cannot send \"fw.hex\": the Intel HEX file holds no data.\n"
            "It holds no firmware: build the firmware again, or choose its HEX file.\n");
}

TEST(TransferPlan, RefusesWhatTheConverterRefuses) {
  const std::string end = endRecord() + "\n";
  const struct {
    const char* comment;
    // Raw file contents. "\xF0x" is two bytes, 0xF0 and 0x78, since x is no hex digit and ends the
    // escape.
    std::string file;
    // Shows which reader judged the file: a first byte of 0xF0 means a stream, and so does an
    // empty file, while a line break before the 0xF0 makes it HEX.
    PlanDefect defect;
    /// The bootloader's judgement, for a file loaded whole; kNone for the others.
    LoadFaultKind judged;
    // In the checksum case the record's bytes 01 00 00 00 01 add up to 0x02, so the checksum must
    // be 0x100 - 0x02 = 0xFE. Its digits start at column 12, counting the colon as column 1.
    std::string text;
  } cases[] = {
      {"an empty file", "", PlanDefect::kSysexStream, LoadFaultKind::kNone, "the file is empty"},
      {"a wrong checksum", ":0100000001FF\n" + end, PlanDefect::kHex, LoadFaultKind::kNone,
       "line 1, column 12: the checksum is 0xFF, but the record's bytes need 0xFE"},
      {"a .syx with a line break before it", "\n" + std::string(8, '\xF0'), PlanDefect::kHex,
       LoadFaultKind::kNone,
       "the file is neither a SysEx stream (its first byte is not 0xF0) nor valid Intel HEX"},
      {"no data", end, PlanDefect::kHex, LoadFaultKind::kNoData,
       "the Intel HEX file holds no data"},
      {"one byte past the bootloader's area", hexFileFor(Bytes(kMaxDataSize + 1, 0)),
       PlanDefect::kHex, LoadFaultKind::kTooBig,
       "the data reach address 0x3E000, past the bootloader's limit: the firmware may fill "
       "addresses 0 to 0x3DFFF (253952 bytes)"},
      {"data from 0x100", dataRecord(0x100, {1}) + "\n" + end, PlanDefect::kHex,
       LoadFaultKind::kNotFromZero, "the data start at address 0x100 (256), not at 0"},
      {"a stream with a stray byte", "\xF0x", PlanDefect::kSysexStream, LoadFaultKind::kNone,
       "message 1, byte offset 1 holds 0x78: the header must have 0x7D there"},
  };
  for (const auto& c : cases) {
    TransferPlan plan;
    PlanProblem problem;
    const Bytes file = bytesOf(c.file);
    EXPECT_FALSE(makeTransferPlan(file.data(), file.size(), plan, problem)) << c.comment;
    EXPECT_EQ(problem.defect, c.defect) << c.comment;
    // kNone in the table means the fault's kind is not compared, not that it must be kNone.
    if (c.judged != LoadFaultKind::kNone) {
      EXPECT_EQ(problem.fault.kind, c.judged) << c.comment;
    }
    EXPECT_EQ(refusalText(problem), c.text) << c.comment;
  }
}

// Each refusal ends with what to do: the likely cause where there is one,
// then the next step, in words a musician follows.
TEST(RefusalRemedy, NamesTheLikelyCauseAndTheNextStep) {
  const Bytes syx = syxFor(countingBytes(3 * kBlockSize));
  std::string otherMaker(syx.begin(), syx.end());
  // Byte 0 stays 0xF0, so the file is still judged as a stream and the refusal can name the
  // foreign maker ID in byte 1.
  otherMaker[1] = '\x43';
  std::string otherModel(syx.begin(), syx.end());
  // The maker ID is still right here, so the remedy cannot name another maker and speaks of
  // another device or bootloader.
  otherModel[2] = '\x05';
  const std::string cut(syx.begin(), syx.begin() + 600);
  // Cut exactly between two messages: what remains is whole, and only the missing end message
  // gives the cut away.
  const std::string noEnd(syx.begin(), syx.end() - kFrameMessageSize);
  // The case of the HEX file cut off leaves this record out: its data record is good, and the
  // missing end is what marks it as cut short.
  const std::string end = endRecord() + "\n";
  const struct {
    const char* comment;
    std::string file;
    std::string remedy;
  } cases[] = {
      {"another device's .syx", otherMaker,
       "This .syx is for another device (maker ID 0x43), not for the morvik2.1 bootloader "
       "(0x7D). Use the firmware made for this device: convert its Intel HEX file again with "
       "vorlane."},
      {"another header", otherModel,
       "This .syx is for another device or another bootloader. Use the firmware made for this "
       "device: convert its Intel HEX file again with vorlane."},
      {"a download cut off inside a message", cut,
       "It was cut short: download it or convert it again."},
      {"a download cut off before the end message", noEnd,
       "It was cut short: download it or convert it again."},
      {"an empty file", "", "Download it or convert it again."},
      {"data from 0x1000", dataRecord(0x1000, {1}) + "\n" + end,
       "The firmware must start at address 0, where the bootloader puts it. This one was built "
       "for another bootloader, or linked to run above one: build it to start at 0."},
      {"a HEX file cut off", dataRecord(0, {1, 2, 3}) + "\n",
       "It was cut short: download it or build it again."},
      {"a wrong checksum", ":0100000001FF\n" + end,
       "The file is damaged, or is not the firmware's Intel HEX file: build it or download it "
       "again."},
      {"neither", "firmware for the synth\n",
       "Choose the firmware's Intel HEX file, or the .syx vorlane made from it."},
  };
  for (const auto& c : cases) {
    TransferPlan plan;
    PlanProblem problem;
    const Bytes file = bytesOf(c.file);
    EXPECT_FALSE(makeTransferPlan(file.data(), file.size(), plan, problem)) << c.comment;
    EXPECT_EQ(refusalRemedy(problem), c.remedy) << c.comment;
  }
  // Built by hand rather than from real files, so the result does not hang on the rights of
  // whoever runs the test; root, for one, can open a file that is not readable for others. A
  // systemError of 0 gives no reason in parentheses and an empty remedy.
  const struct {
    int systemError;
    std::string text;
    std::string remedy;
  } unopened[] = {
      {ENOENT, "the file cannot be opened (No such file or directory)",
       "Check the file's name and folder."},
      {EACCES, "the file cannot be opened (Permission denied)",
       "Make the file readable for yourself, or copy it to a folder of your own."},
      {0, "the file cannot be opened", ""},
  };
  for (const auto& c : unopened) {
    PlanProblem problem;
    problem.defect = PlanDefect::kCannotOpen;
    problem.systemError = c.systemError;
    EXPECT_EQ(refusalText(problem), c.text);
    EXPECT_EQ(refusalRemedy(problem), c.remedy) << c.text;
  }
}

TEST(LoadTransferPlan, ReadsFilesAsMakeTransferPlanReadsBytes) {
  TempDir dir;
  // The largest firmware accepted: 253952 bytes are 992 blocks of 256, which with the start and
  // end messages gives the 994 expected below.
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
    // No filler is needed before this CRC-32, as the firmware ends exactly on a block's edge.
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
  // 4 MiB of trailing bytes. Offsets count from 0, so the first one too many sits at 515856, the
  // length of the whole stream.
  longFile += std::string(4 << 20, '\x0F');
  writeFile(dir.file("long.syx"), longFile);
  const struct {
    const char* comment;
    std::string path;
    // On Linux a folder can be opened for reading and fails only at the first read, hence
    // kCannotRead for it and kCannotOpen for the missing file.
    PlanDefect defect;
    std::string text;
  } cases[] = {
      {"a missing file", dir.file("missing.hex"), PlanDefect::kCannotOpen,
       "the file cannot be opened (No such file or directory)"},
      {"a folder", dir.path(), PlanDefect::kCannotRead, "the file cannot be read (Is a directory)"},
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
