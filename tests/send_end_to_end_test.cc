// Runs the built vorlane-send where no MIDI port exists and compares its
// whole output and exit status: the command line, the file checks, the dry
// run and the "no port" error. With VORLANE_SEND_WINE_EXE set to the path of
// vorlane-send.exe, the same tests run the Windows build under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "child_process.h"
#include "image/crc32.h"
#include "image/firmware_image.h"
#include "image/hex_fault_finder.h"
#include "image/load_fault.h"
#include "no_sequencer_answer.h"
#include "sysex/sysex_stream.h"
#include "test_support.h"
#include "transfer/refusal_text.h"

namespace {

using namespace test_support;

/// The Windows build to run under Wine, or empty for the native binary.
std::string wineExe() { return test_support::wineExe("VORLANE_SEND_WINE_EXE"); }

// Read from the environment on every call, so one setting decides together the command to start,
// the line-end conversion, the skip for real ports and the expected "no port" texts.
bool underWine() { return !wineExe().empty(); }

/// Runs vorlane-send with `arguments` in `dir`. Natively it looks for a JACK
/// server that does not exist, so it finds no port unless the machine has
/// an ALSA sequencer.
ProgramRun runSend(const TempDir& dir, const std::vector<std::string>& arguments) {
  // Under Wine the program to start is "wine" and the .exe is its first argument. Either way the
  // vector ends with vorlane-send itself, so the arguments appended next reach it and not Wine.
  std::vector<std::string> command = underWine() ? std::vector<std::string>{"wine", wineExe()}
                                                 : std::vector<std::string>{VORLANE_SEND_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ProgramRun run = runProgram(command, dir.path(), {"JACK_DEFAULT_SERVER=vorlane-no-server"});
  // The expected texts are written once with plain LF and compared whole, so both streams have to
  // be converted before any test sees them.
  if (underWine()) {
    // The Windows console ends lines with CR LF.
    run.out = withLfLineEnds(run.out);
    run.err = withLfLineEnds(run.err);
  }
  return run;
}

/// True when this machine may offer MIDI ports the test does not control.
bool machineMayHavePorts() { return !underWine() && std::filesystem::exists("/dev/snd/seq"); }

// Compared byte for byte in two places: alone on standard output for --help, and after the error
// line on standard error for a bad command line. A change to the program's help text has to be
// made here too.
const std::string kUsage =
    "Usage: vorlane-send --list\n"
    "       vorlane-send [--port P [--wait[=SECONDS]]] [--gap MS] [--dry-run] FILE\n"
    "Sends FILE, a .syx file made by vorlane or an Intel HEX file, to the morvik2.1\n"
    "MIDI bootloader, paced so that the device can keep up.\n"
    "  --list      list the MIDI output ports, numbered\n"
    "  --port P    the port: its number from --list or a part of its name\n"
    "              (needed when there is more than one port)\n"
    "  --wait[=SECONDS]\n"
    "              wait for a port whose name holds P to appear (a device that\n"
    "              shows up only in its bootloader), at most SECONDS, then send\n"
    "  --gap MS    pause after each message on top of its time on a MIDI cable,\n"
    "              in milliseconds, 0 to 60000 (default 100)\n"
    "  --dry-run   check FILE and show what would be sent; open no port\n"
    "  --help      show this text\n";

// The whole error under Wine. Natively it is only the beginning, followed by what each MIDI system
// answered.
const std::string kNoPort =
    "Error: no MIDI output port found. Connect the MIDI interface and try again.\n";

// Holds neither "Error: " nor the final period, because the loop over the cases adds both. The
// same holds for waitSeconds().
const std::string kWaitNeedsName =
    "--wait needs --port with a part of the port's name, not a number";

// `given` is the text after "--wait=" as typed, unit included, so an empty value is reported as
// not "". The upper limit is one day: 24 * 3600 = 86400 seconds.
std::string waitSeconds(const std::string& given) {
  return "--wait=SECONDS takes a whole number of seconds from 1 to 86400, not \"" + given + "\"";
}

// No a.hex or b.hex is ever written to the directory. Getting the usage error with status 2, and
// not a complaint about a missing file, therefore also shows that the command line is judged
// before the file is opened.
TEST(SendEndToEnd, HelpAndBadCommandLines) {
  TempDir dir;
  const ProgramRun help = runSend(dir, {"--help"});
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);

  // The numeric cases sit just outside the limits: 60001 for --gap, 0 and 86401 for --wait.
  // `error` is only the middle of the message: "no file given" becomes "Error: no file given."
  // followed by the usage text.
  const struct {
    const char* comment;
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {"nothing", {}, "no file given"},
      {"two files", {"a.hex", "b.hex"}, "more than one file given"},
      {"an unknown option", {"--fast", "a.hex"}, "unknown option \"--fast\""},
      {"a single dash option", {"-r", "a.hex"}, "unknown option \"-r\""},
      {"--port without its value", {"a.hex", "--port"}, "--port needs a value"},
      {"--port with an empty value", {"--port=", "a.hex"}, "--port needs a value"},
      {"--gap that is no number",
       {"--gap", "fast", "a.hex"},
       "--gap takes a whole number of milliseconds from 0 to 60000, not \"fast\""},
      {"--gap too long",
       {"--gap=60001", "a.hex"},
       "--gap takes a whole number of milliseconds from 0 to 60000, not \"60001\""},
      {"--gap negative",
       {"--gap", "-5", "a.hex"},
       "--gap takes a whole number of milliseconds from 0 to 60000, not \"-5\""},
      {"--list with a file", {"--list", "a.hex"}, "--list takes no other argument"},
      {"--list with --wait", {"--list", "--wait"}, "--list takes no other argument"},
      {"--wait without --port", {"--wait", "a.hex"}, kWaitNeedsName},
      {"--wait for a port by its number", {"--port", "2", "--wait", "a.hex"}, kWaitNeedsName},
      {"--wait on a dry run",
       {"--port", "usb", "--wait", "--dry-run", "a.hex"},
       "--dry-run opens no port, so it does not --wait"},
      {"--wait=0", {"--port", "usb", "--wait=0", "a.hex"}, waitSeconds("0")},
      {"--wait longer than a day",
       {"--port", "usb", "--wait=86401", "a.hex"},
       waitSeconds("86401")},
      {"--wait= without its value", {"--port", "usb", "--wait=", "a.hex"}, waitSeconds("")},
      {"--wait with a unit", {"--port", "usb", "--wait=30s", "a.hex"}, waitSeconds("30s")},
      {"--wait with its seconds after a space",
       {"--port", "usb", "--wait", "2", "a.hex"},
       "--wait takes its seconds after '=': --wait=2"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runSend(dir, c.arguments);
    EXPECT_EQ(run.err, "Error: " + c.error + ".\n" + kUsage) << c.comment;
    EXPECT_EQ(run.out, "") << c.comment;
    // Status 2 is kept for a wrong command line. Refused files and a missing port give 1 in the
    // tests below, so scripts can tell them apart.
    EXPECT_EQ(run.status, 2) << c.comment;
  }
}

TEST(SendEndToEnd, DryRunReportsWhatWouldBeSentWithoutAPort) {
  TempDir dir;
  const Bytes firmware = countingBytes(1000, 0x40);
  // Both files are needed: the second case expects the stream to be checked against the HEX file
  // of the same name beside it, and that line would be absent without fw.hex.
  writeFile(dir.file("fw.hex"), hexFileFor(firmware));
  writeFile(dir.file("fw.hex.syx"), sysexFileFor(firmware));
  Bytes blocks = firmware;
  // The expected CRC covers whole blocks, not just the firmware: 1000 bytes fill three blocks of
  // 256 and 232 bytes of a fourth, and the last 24 count as erased flash. A CRC over the 1000
  // bytes alone would not match.
  blocks.resize(1024, kErasedByte);
  const std::string crc = formatCrc32(crc32(blocks.data(), blocks.size()));
  // The times count no gap after the last message. The six messages take 2 * 2.816 + 4 * 183.04 =
  // 737.8 ms on the cable; five gaps of 100 ms make 1.24 s, shown as 1.2, and five of 500 ms make
  // 3.24 s, shown as 3.2. A sixth gap would give 1.3 and 3.7.
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"--dry-run", "fw.hex"},
       "File:      fw.hex (Intel HEX)\n"
       "Port:      none opened (dry run)\n"
       "Blocks:    4 in 6 messages, 1024 bytes of flash\n"
       "CRC-32:    " +
           crc +
           "\n"
           "Transfer:  1.2 s at a gap of 100 ms\n"
           "Dry run: nothing was sent.\n"},
      // The start message 2.816 ms + 0.5 s, four data messages 183.04 ms + 0.5 s each, the
      // end message 2.816 ms (11 bits a byte on the cable).
      {{"fw.hex.syx", "--gap", "500", "--dry-run"},
       "File:      fw.hex.syx (SysEx stream)\n"
       "Checked against \"fw.hex\" beside it: the same 4 blocks.\n"
       "Port:      none opened (dry run)\n"
       "Blocks:    4 in 6 messages, 1024 bytes of flash\n"
       "CRC-32:    " +
           crc +
           "\n"
           "Transfer:  3.2 s at a gap of 500 ms\n"
           "Dry run: nothing was sent.\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runSend(dir, c.arguments);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(SendEndToEnd, RefusedFilesAreNamedWithWhatIsWrong) {
  TempDir dir;
  // The offsets expected below follow from this layout: a start message of 8 bytes, two data
  // messages of 520 and an end message of 8, together 1056. Another firmware size would shift
  // them.
  const std::string syx = sysexFileFor(countingBytes(300));  // two blocks, 1056 bytes
  // Message 3 covers offsets 528 to 1047, so a cut at 700 falls inside it.
  writeFile(dir.file("cut.syx"), syx.substr(0, 700));
  std::string topBit = syx;
  // Offset 20 lies in message 2, which covers offsets 8 to 527, and among its payload bytes.
  topBit[20] = '\x8F';
  writeFile(dir.file("top-bit.syx"), topBit);
  // The added line feed is the 0x0A reported at offset 1056, the first position after the complete
  // stream.
  writeFile(dir.file("extra.syx"), syx + "\n");
  writeFile(dir.file("high.hex"), dataRecord(0x100, {1, 2}) + "\n" + endRecord() + "\n");
  // The record's bytes 01 00 00 00 01 add up to 0x02, so the checksum that brings the sum to zero
  // is 0xFE. The wrong FF starts at column 12, counting the colon as column 1.
  writeFile(dir.file("bad.hex"), ":0100000001FF\n" + endRecord() + "\n");
  writeFile(dir.file("notes.txt"), "firmware for the synth\n");
  const std::string damaged =
      "The file is damaged, or is not a firmware for this bootloader. Use the firmware made for "
      "this device: convert its Intel HEX file again with vorlane.\n";
  // Each with what to do, on a line of its own before "Nothing was sent."
  const struct {
    const char* file;
    std::string why;
    std::string remedy;
  } cases[] = {
      {"missing.hex", "the file cannot be opened (No such file or directory)",
       "Check the file's name and folder.\n"},
      {"cut.syx", "the file ends at byte offset 700, inside message 3",
       "It was cut short: download it or convert it again.\n"},
      {"top-bit.syx", "message 2, byte offset 20: payload byte 0x8F is above 0x0F", damaged},
      {"extra.syx", "byte offset 1056 holds 0x0A after the end message; nothing may follow it",
       damaged},
      {"high.hex", "the data start at address 0x100 (256), not at 0",
       "The firmware must start at address 0, where the bootloader puts it. This one was built "
       "for another bootloader, or linked to run above one: build it to start at 0.\n"},
      {"bad.hex", "line 1, column 12: the checksum is 0xFF, but the record's bytes need 0xFE",
       "The file is damaged, or is not the firmware's Intel HEX file: build it or download it "
       "again.\n"},
      // Neither named nor begun as HEX: not taken for a broken HEX file.
      {"notes.txt",
       "the file is neither a SysEx stream (its first byte is not 0xF0) nor valid Intel HEX",
       "Choose the firmware's Intel HEX file, or the .syx vorlane made from it.\n"},
      {"empty.syx", "the file is empty", "Download it or convert it again.\n"},
  };
  // Has to be written before the loop runs its case. missing.hex, by contrast, is deliberately
  // never created.
  writeFile(dir.file("empty.syx"), "");
  for (const auto& c : cases) {
    // The refusal must be the same with and without --dry-run. On a machine without ports, the
    // real run also shows that the file is checked before a port is looked for, or the "no port"
    // error would come instead.
    for (const bool dryRun : {false, true}) {
      std::vector<std::string> arguments = {c.file};
      if (dryRun) arguments.push_back("--dry-run");
      const ProgramRun run = runSend(dir, arguments);
      EXPECT_EQ(run.err, "Error: cannot send \"" + std::string(c.file) + "\": " + c.why + ".\n" +
                             c.remedy + "Nothing was sent.\n")
          << c.file;
      EXPECT_EQ(run.out, "") << c.file;
      EXPECT_EQ(run.status, 1) << c.file;
    }
  }
}

// The expected text is built in this process with the same library functions, so this test shows
// that the program passes on the right fault and remedy, not that their wording is right.
TEST(SendEndToEnd, AFaultyHexFileIsToldWithItsLineAndCause) {
  // Each file holds one fault; load_fault_test checks the sentence for each.
  TempDir dir;
  // Every file in the folder becomes a case, so a new fixture needs no change here.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VORLANE_FIXTURES) + "/hex-faults")) {
    const std::string name = entry.path().filename().string();
    std::filesystem::copy_file(entry.path(), dir.file(name));
    FirmwareImage image(kImageCapacity);
    LoadFault fault;
    // A file that loads without error may still not fit the bootloader, so the second check
    // supplies the fault for those fixtures.
    if (loadHexFile(image, entry.path().string(), fault)) fault = bootloaderFitFault(image);
    // Stops the test at a fixture without a fault, for which there would be no refusal to compare.
    ASSERT_NE(fault.kind, LoadFaultKind::kNone) << name;
    const ProgramRun run = runSend(dir, {"--dry-run", name});
    PlanProblem problem;
    problem.defect = PlanDefect::kHex;
    problem.fault = fault;
    problem.fault.startsAsHex = true;  // named .hex
    const std::string remedy = refusalRemedy(problem);
    // Some faults may have no remedy; then no empty line may appear. refusalRemedy() gives its
    // text without a line end, unlike the remedies in the table of the test above.
    EXPECT_EQ(run.err, "Error: cannot send \"" + name + "\": " + loadFaultText(fault) + ".\n" +
                           (remedy.empty() ? "" : remedy + "\n") + "Nothing was sent.\n");
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(run.status, 1) << name;
  }
}

// Skipped where a sequencer exists because the list would then depend on the machine, and the run
// with only a file name could send the test firmware to a connected device.
TEST(SendEndToEnd, WithoutAPortListsNoneAndSendsNothing) {
  if (machineMayHavePorts()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  TempDir dir;
  // A valid file, so that the runs below get past the file checks and fail on the port alone.
  writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(10)));
  // On Linux, what each MIDI system answered: here no sequencer in the
  // kernel and no JACK server; Windows tells nothing more.
  const std::string answers =
      underWine() ? "" : noSequencerAnswer() + "  Jack: no server is running.\n";
  const ProgramRun list = runSend(dir, {"--list"});
  EXPECT_EQ(list.out, underWine()
                          ? "No MIDI output port found.\n"
                          : "No MIDI output port found. The MIDI systems tried:\n" + answers);
  EXPECT_EQ(list.err, "");
  // Finding no port is a valid answer to --list, reported on standard output with status 0. For a
  // transfer the same finding is an error, on standard error with status 1.
  EXPECT_EQ(list.status, 0);
  // Without a choice, with a number and with a name, the error is the same: when there are no
  // ports at all, that is reported rather than a choice that matches none.
  for (const auto& arguments :
       {std::vector<std::string>{"fw.hex"}, std::vector<std::string>{"--port", "1", "fw.hex"},
        // A dry run opens no port, but checks the choice as the real run makes it.
        std::vector<std::string>{"--dry-run", "--port", "synth", "fw.hex"}}) {
    const ProgramRun run = runSend(dir, arguments);
    EXPECT_EQ(run.err, underWine() ? kNoPort : kNoPort + "The MIDI systems tried:\n" + answers);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
