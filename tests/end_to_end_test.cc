// Runs the built vorlane in a temporary folder and compares the whole
// console text, the exit status and the output bytes. With VORLANE_WINE_EXE
// set to the path of vorlane.exe, the same tests run the Windows build under
// Wine instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "test_support.h"

namespace {

using namespace test_support;

const std::string kBanner = "\n..:: vorlane v1.00 ::..\n";
const std::string kSeparator = "----\n";
const std::string kReadError = "Error: couldn't read the hex file.\n";
const std::string kOpenError = "Error: could not open the output file.\n";
const std::string kWriteError = "\nError: some error occured while writing the output file.\n";

struct RunResult {
  std::string console;
  int status;
};

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

/// The Windows build to run under Wine, or empty for the native binary.
std::string wineExe() { return test_support::wineExe("VORLANE_WINE_EXE"); }

bool underWine() { return !wineExe().empty(); }

/// The command that starts the converter under test.
std::string converterCommand() {
  return underWine() ? "wine " + quoted(wineExe()) : quoted(VORLANE_BINARY);
}

/// The invocation name the converter receives: Wine hands a Windows program
/// the DOS path of its .exe, on the drive Z: that maps the Unix root.
std::string invocationName() {
  if (!underWine()) return VORLANE_BINARY;
  std::string name = "Z:" + wineExe();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

/// `text` with every "\n" turned into "\r\n".
std::string withCrLfLineEnds(const std::string& text) {
  std::string result;
  for (char c : text) result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return result;
}

/// Runs the converter with `arguments` inside `dir`; `shellSetup` runs first
/// in the same shell (limits, traps). Standard error must stay empty.
RunResult runIn(const TempDir& dir, const std::vector<std::string>& arguments,
                const std::string& shellSetup = "", const std::string& outputRedirect = "") {
  TempDir errors;
  std::string command = "cd " + quoted(dir.path()) + " && " + shellSetup + converterCommand();
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  command += outputRedirect + " 2>" + quoted(errors.file("stderr"));
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  RunResult run;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    run.console.append(buffer, got);
  }
  const int waitStatus = pclose(pipe);
  run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  if (underWine()) {
    // The Windows console ends every line with CR LF, and only lines.
    const std::string windowsConsole = run.console;
    run.console = withLfLineEnds(windowsConsole);
    EXPECT_EQ(windowsConsole, withCrLfLineEnds(run.console)) << command;
  }
  EXPECT_EQ(readFile(errors.file("stderr")), "") << command;
  return run;
}

/// The arguments that convert `input` to a raw image or to a SysEx stream.
std::vector<std::string> fileArguments(bool raw, const std::string& input) {
  return raw ? std::vector<std::string>{"-r", input} : std::vector<std::string>{input};
}

std::string processing(const std::string& path) { return "*** Processing \"" + path + "\" ... "; }

/// Console text of a run that converted `path` holding `byteTotal` bytes.
std::string converted(const std::string& path, std::uint32_t byteTotal, const std::string& suffix) {
  return processing(path) + "okay.\n*** " + std::to_string(byteTotal) +
         " bytes of data.\n*** Start: 0\n\n*** Output file: \"" + path + suffix +
         "\". The file will be overwritten.\nWriting... Done.\n";
}

/// The SysEx stream the bootloader expects for `firmware`, built byte by byte.
std::string expectedSysex(const Bytes& firmware) {
  const std::string frame = "\xF0\x7D\x03\x03\x7F\x7F\x7F";
  std::string stream = frame + "\xF7";
  for (std::size_t block = 0; block < firmware.size(); block += 256) {
    stream += frame;
    for (std::size_t address = block; address < block + 256; ++address) {
      const std::uint8_t byte = address < firmware.size() ? firmware[address] : 0xFF;
      stream += static_cast<char>(byte & 0x0F);
      stream += static_cast<char>(byte >> 4);
    }
    stream += "\xF7";
  }
  return stream + frame + "\xF7";
}

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(EndToEnd, NoArgumentsPrintsTheUsage) {
  TempDir dir;
  const RunResult run = runIn(dir, {});
  EXPECT_EQ(run.console, kBanner + "Usage: " + invocationName() + test_support::kUsageAfterName);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Each accepted input gives the whole console text and exactly the output
// the bootloader expects, and no output of the other form.
TEST(EndToEnd, ConvertsWhatTheBootloaderTakes) {
  const Bytes counting = countingBytes(4096, 0x35);
  const Bytes lineEndBytes = countingBytes(1000, 0x0A);  // holds 0x0A and 0x1A bytes
  // On Windows a text-mode stream would write 0x0A as 0D 0A and stop reading
  // at a 0x1A byte. Here the text has CR LF line ends and a 0x1A glued after
  // its first record (ignored like any text after a checksum); the data
  // holds both.
  const Bytes textModeBytes = countingBytes(512, 0x0A);
  std::string textModeHex = withCrLfLineEnds(hexFileFor(textModeBytes));
  textModeHex.insert(textModeHex.find('\r'), "\x1A");
  const Bytes largest = countingBytes(253952, 1);
  // Code at 0, a signature block at 0x3DF00 that ends at the bootloader's area.
  const std::string gapHex = dataRecord(0, {0xAA, 0xBB}) + "\n" + linearRecord(3) + "\n" +
                             dataRecord(0xDFFE, {0x5A, 0xA5}) + "\n" + endRecord() + "\n";
  std::string gapImage(253952, '\xFF');
  gapImage[0] = '\xAA';
  gapImage[1] = '\xBB';
  gapImage[253950] = '\x5A';
  gapImage[253951] = '\xA5';
  const Bytes oneBlock = countingBytes(256);
  struct {
    const char* comment;
    std::string hex;
    std::vector<std::string> arguments;  ///< the last one names the input
    std::uint32_t byteTotal;
    std::string output;  ///< the bytes of the output file
  } const cases[] = {
      {"a SysEx stream by default", hexFileFor(counting), {"firmware.hex"}, 4096,
       expectedSysex(counting)},
      {"a raw image with -r", hexFileFor(lineEndBytes, 255), {"-r", "fw.hex"}, 1000,
       asText(lineEndBytes)},
      {"-r given twice", hexFileFor(lineEndBytes, 255), {"-r", "-r", "fw.hex"}, 1000,
       asText(lineEndBytes)},
      {"bytes text mode would alter, to a stream", textModeHex, {"fw.hex"}, 512,
       expectedSysex(textModeBytes)},
      {"bytes text mode would alter, to a raw image", textModeHex, {"-r", "fw.hex"}, 512,
       asText(textModeBytes)},
      {"the largest image the bootloader takes", hexFileFor(largest, 32), {"-r", "full.hex"},
       253952, asText(largest)},
      {"a gap is written whole, erased", gapHex, {"-r", "fw.hex"}, 253952, gapImage},
      // hexFileFor starts with a type-04 record: it adds no phantom block.
      {"an address record before the data", hexFileFor(oneBlock), {"fw.hex"}, 256,
       expectedSysex(oneBlock)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string& input = c.arguments.back();
    const bool raw = c.arguments.front() == "-r";
    const std::string suffix = raw ? ".raw" : ".syx";
    writeFile(dir.file(input), c.hex);
    const RunResult run = runIn(dir, c.arguments);
    EXPECT_EQ(run.console, kBanner + converted(input, c.byteTotal, suffix) + kSeparator)
        << c.comment;
    EXPECT_EQ(run.status, 0) << c.comment;
    EXPECT_EQ(readFile(dir.file(input + suffix)), c.output) << c.comment;
    EXPECT_FALSE(pathExists(dir.file(input + (raw ? ".syx" : ".raw")))) << c.comment;
  }
}

TEST(EndToEnd, UnknownArgumentsAreWarnedAboutAndTheLastArgumentIsTheInput) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor({0x42}));
  struct {
    const char* comment;
    std::vector<std::string> arguments;
    std::string console;
    int status;
  } const cases[] = {
      {"a warning, then the processing line on the same line",
       {"-x", "fw.hex"},
       "\n* Unknown argument: \"-x\"" + converted("fw.hex", 1, ".syx"),
       0},
      {"options are case-sensitive and whole",
       {"-R", "-rr", "fw.hex"},
       "\n* Unknown argument: \"-R\"\n* Unknown argument: \"-rr\"" + converted("fw.hex", 1, ".syx"),
       0},
      {"the input first: it is warned about and -r is the input",
       {"fw.hex", "-r"},
       "\n* Unknown argument: \"fw.hex\"" + processing("-r") + kReadError,
       1},
      {"a lone -r is the input path", {"-r"}, processing("-r") + kReadError, 1},
  };
  for (const auto& c : cases) {
    const RunResult run = runIn(dir, c.arguments);
    EXPECT_EQ(run.console, kBanner + c.console + kSeparator) << c.comment;
    EXPECT_EQ(run.status, c.status) << c.comment;
  }
}

TEST(EndToEnd, RefusedInputsNameTheirErrorAndWriteNothing) {
  const std::string end = endRecord() + "\n";
  struct {
    const char* comment;
    std::string hex;
    std::string afterProcessing;
  } const cases[] = {
      {"a malformed record", ":0100000001FF\n" + end, kReadError},
      // Two records glued together on one line, then a third and the end
      // record: the glued one must not be dropped while the rest is written.
      {"a record glued to the one before it",
       dataRecord(0, countingBytes(16)) + dataRecord(0x10, countingBytes(16, 0x10)) + "\n" +
           dataRecord(0x20, countingBytes(16, 0x20)) + "\n" + end,
       kReadError},
      {"records separated by a no-break space",
       dataRecord(0, countingBytes(16)) + "\xC2\xA0" + dataRecord(0x10, countingBytes(16, 0x10)) +
           "\n" + dataRecord(0x20, countingBytes(16, 0x20)) + "\n" + end,
       kReadError},
      {"only an end record", end, "Error: the hex file is empty.\n"},
      // Address records are not data: a file of them alone is empty.
      {"only an address record", linearRecord(0) + "\n" + end, "Error: the hex file is empty.\n"},
      {"one byte more than the bootloader takes", hexFileFor(countingBytes(253953)),
       "okay.\n*** 253953 bytes of data.\nError: data size is too big. Expected <= 253952 "
       "bytes.\n"},
      // Data in the bootloader's own area is refused, never silently dropped.
      {"a signature past the application area",
       dataRecord(0, {1}) + "\n" + linearRecord(3) + "\n" + dataRecord(0xE000, {2}) + "\n" + end,
       "okay.\n*** 253953 bytes of data.\nError: data size is too big. Expected <= 253952 "
       "bytes.\n"},
      {"data starting at 0x100", dataRecord(0x100, {1}) + "\n" + end,
       "okay.\n*** 257 bytes of data.\n*** Start: 256\n"
       "Error: expected start from zero. Is this a bootloader hex?\n"},
  };
  for (const bool raw : {false, true}) {
    for (const auto& c : cases) {
      TempDir dir;
      writeFile(dir.file("fw.hex"), c.hex);
      const RunResult run = runIn(dir, fileArguments(raw, "fw.hex"));
      EXPECT_EQ(run.console, kBanner + processing("fw.hex") + c.afterProcessing + kSeparator)
          << c.comment;
      EXPECT_EQ(run.status, 1) << c.comment;
      EXPECT_FALSE(pathExists(dir.file("fw.hex.syx")) || pathExists(dir.file("fw.hex.raw")))
          << c.comment;
    }
  }
}

TEST(EndToEnd, AFaultyHexFileGetsTheConvertersOwnWordsOnly) {
  // vorlane-send and the page tell the line and the cause of each of these
  // faults; the converter's console stays as it always was.
  const std::map<std::string, std::string> passedTheLoader = {
      {"no-data.hex", "Error: the hex file is empty.\n"},
      {"not-from-zero.hex",
       "okay.\n*** 272 bytes of data.\n*** Start: 256\n"
       "Error: expected start from zero. Is this a bootloader hex?\n"},
  };
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VORLANE_FIXTURES) + "/hex-faults")) {
    const std::string name = entry.path().filename().string();
    TempDir dir;
    std::filesystem::copy_file(entry.path(), dir.file(name));
    const auto known = passedTheLoader.find(name);
    const RunResult run = runIn(dir, {name});
    EXPECT_EQ(run.console, kBanner + processing(name) +
                               (known == passedTheLoader.end() ? kReadError : known->second) +
                               kSeparator);
    EXPECT_EQ(run.status, 1) << name;
  }
}

TEST(EndToEnd, MissingInputAndFolderInputCannotBeRead) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder.hex"));
  for (const char* input : {"missing.hex", "folder.hex"}) {
    const RunResult run = runIn(dir, {input});
    EXPECT_EQ(run.console, kBanner + processing(input) + kReadError + kSeparator) << input;
    EXPECT_EQ(run.status, 1) << input;
  }
}

TEST(EndToEnd, AnExistingOutputIsReplacedWhole) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), hexFileFor({1, 2, 3}));
  writeFile(dir.file("fw.hex.raw"), std::string(10000, 'x'));
  EXPECT_EQ(runIn(dir, {"-r", "fw.hex"}).status, 0);
  EXPECT_EQ(readFile(dir.file("fw.hex.raw")), "\x01\x02\x03");
}

TEST(EndToEnd, BadInputLeavesAnExistingOutputAlone) {
  TempDir dir;
  writeFile(dir.file("fw.hex"), ":00000001FE\n");
  writeFile(dir.file("fw.hex.syx"), "previous firmware");
  EXPECT_EQ(runIn(dir, {"fw.hex"}).status, 1);
  EXPECT_EQ(readFile(dir.file("fw.hex.syx")), "previous firmware");
}

/// Console text of a run whose output write failed.
std::string writeFailed(const std::string& path, std::uint32_t byteTotal,
                        const std::string& suffix) {
  std::string text = converted(path, byteTotal, suffix);
  return text.substr(0, text.size() - std::string("Done.\n").size()) + kWriteError;
}

/// Shell set-up that makes every write past 8 KiB fail instead of
/// killing the converter.
std::string fileSizeLimit() {
  // Under Wine the wineserver must run before the limit: one started under it
  // could not save the prefix's registry. The server of the run before may
  // be about to exit, and a new one cannot start while it is there: wait for
  // it to be gone (the prefix is these tests' own), then start one that stays
  // until the run under the limit has come and gone.
  return std::string(underWine() ? "wineserver -w && wineserver -p3 && " : "") +
         "trap '' XFSZ; ulimit -f 16; ";
}

/// What a failed output leaves at the output's path.
enum class LeftBehind { kNothing, kFolder, kLink };

// An output that cannot be opened or written is reported as such, never as
// "Done.", and what the user had at the output's path stays: a folder, a
// link (even to a regular file) and the device it leads to. A partly written
// regular file is removed: no truncated firmware is left where a good one is
// expected. A small stream stays in the buffer until the close, so a full
// device refuses it only then; a file size limit makes a larger write fail
// midway.
TEST(EndToEnd, AFailedOutputIsToldAndLeavesNothingPartial) {
  struct {
    const char* comment;
    std::size_t firmwareBytes;
    bool raw;
    LeftBehind setUp;     ///< what is at the output's path before the run
    std::string target;   ///< where the link leads
    bool sizeLimit;       ///< writes past 8 KiB fail
    bool openFails;       ///< the output cannot be opened, rather than written
    bool nativeOnly;      ///< Wine shows a Unix link to a file as the file itself
  } const cases[] = {
      {"an output path that is a folder", 1, false, LeftBehind::kFolder, "", false, true, false},
      {"a full device through a link, failing at the close", 1, false, LeftBehind::kLink,
       "/dev/full", false, false, false},
      {"a partly written stream", 100000, false, LeftBehind::kNothing, "", true, false, false},
      {"a partly written raw image", 100000, true, LeftBehind::kNothing, "", true, false, false},
      {"a partly written stream through a link to a file", 100000, false, LeftBehind::kLink,
       "target.bin", true, false, true},
  };
  struct stat deviceBefore {};
  ASSERT_EQ(stat("/dev/full", &deviceBefore), 0);
  for (const auto& c : cases) {
    if (c.nativeOnly && underWine()) continue;
    TempDir dir;
    const std::string suffix = c.raw ? ".raw" : ".syx";
    const std::string output = dir.file("fw.hex" + suffix);
    writeFile(dir.file("fw.hex"), hexFileFor(countingBytes(c.firmwareBytes)));
    if (c.setUp == LeftBehind::kFolder) std::filesystem::create_directory(output);
    if (c.setUp == LeftBehind::kLink) {
      if (c.target[0] != '/') writeFile(dir.file(c.target), "");
      std::filesystem::create_symlink(c.target, output);
    }
    const RunResult run =
        runIn(dir, fileArguments(c.raw, "fw.hex"), c.sizeLimit ? fileSizeLimit() : "");
    const std::uint32_t byteTotal = static_cast<std::uint32_t>(c.firmwareBytes);
    const std::string told =
        c.openFails ? processing("fw.hex") + "okay.\n*** " + std::to_string(byteTotal) +
                          " bytes of data.\n*** Start: 0\n\n*** Output file: \"fw.hex" + suffix +
                          "\". The file will be overwritten.\n" + kOpenError
                    : writeFailed("fw.hex", byteTotal, suffix);
    EXPECT_EQ(run.console, kBanner + told + kSeparator) << c.comment;
    EXPECT_EQ(run.status, 1) << c.comment;
    switch (c.setUp) {
      case LeftBehind::kNothing:
        EXPECT_FALSE(pathExists(output)) << c.comment;
        break;
      case LeftBehind::kFolder:
        EXPECT_TRUE(std::filesystem::is_directory(output)) << c.comment;
        break;
      case LeftBehind::kLink:
        EXPECT_TRUE(std::filesystem::is_symlink(output)) << c.comment;
        EXPECT_EQ(std::filesystem::read_symlink(output), c.target) << c.comment;
        break;
    }
  }
  // The device itself is still the same character device with the same rights.
  struct stat deviceAfter {};
  ASSERT_EQ(stat("/dev/full", &deviceAfter), 0);
  EXPECT_TRUE(S_ISCHR(deviceAfter.st_mode));
  EXPECT_EQ(deviceAfter.st_rdev, deviceBefore.st_rdev);
  EXPECT_EQ(deviceAfter.st_mode, deviceBefore.st_mode);
  EXPECT_EQ(deviceAfter.st_ino, deviceBefore.st_ino);
}

// A file name in any script must open that very file: Windows must neither
// lose a character nor pick a look-alike (Łódź as Lódz, full-width digits as
// ASCII ones), and the console shows the name as the same UTF-8 bytes on
// every system.
TEST(EndToEnd, NamesInAnyScriptOpenTheirOwnFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Łódź"));
  std::filesystem::create_directory(dir.file("Lódz"));
  const std::vector<std::string> names = {
      "Łódź/fw.hex", "Lódz/fw.hex", "zażółć gęślą jaźń.hex",
      "αβγ.hex",     "abc.hex",     "中文.hex",
      "😀.hex",       "ｆｗ１.hex",  "fw1.hex",
  };
  // Every file holds firmware of its own length, so a mix-up shows.
  for (std::size_t index = 0; index < names.size(); ++index) {
    writeFile(dir.file(names[index]), hexFileFor(countingBytes(100 + index)));
  }
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    const std::uint32_t size = static_cast<std::uint32_t>(100 + index);
    const RunResult run = runIn(dir, {name});
    EXPECT_EQ(run.console, kBanner + converted(name, size, ".syx") + kSeparator) << name;
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(readFile(dir.file(name + ".syx")), expectedSysex(countingBytes(size))) << name;
    std::filesystem::remove(dir.file(name + ".syx"));
  }
  // No run wrote to a name it was not given.
  for (const std::string& name : names) EXPECT_FALSE(pathExists(dir.file(name + ".syx"))) << name;
}

// With standard output closed, the output file could be opened as descriptor
// 1 and receive the console text buffered so far, once the console buffer
// fills while the file is open ("Writing... "). Where that happens depends on
// the buffer's size, so an unknown argument's length sweeps the text before it
// across 8 KiB in steps shorter than "Writing... ".
TEST(EndToEnd, AClosedStandardOutputNeverReachesTheOutputFile) {
  if (underWine()) GTEST_SKIP() << "hundreds of runs: the sweep is for the native build";
  TempDir dir;
  const Bytes firmware = countingBytes(1000);
  writeFile(dir.file("fw.hex"), hexFileFor(firmware));
  const std::string expected = expectedSysex(firmware);
  constexpr std::size_t kSweep = 8192;
  constexpr std::size_t kStep = std::string_view("Writing... ").size() - 1;
  for (std::size_t length = 1; length < kSweep; length += kStep) {
    const RunResult run = runIn(dir, {std::string(length, '-'), "fw.hex"}, "", " >&-");
    ASSERT_EQ(run.status, 0) << "argument of " << length << " characters";
    ASSERT_EQ(readFile(dir.file("fw.hex.syx")), expected) << "argument of " << length;
  }
}

// A report nobody could read is a failure, as with coreutils; the output
// file is still written whole.
TEST(EndToEnd, AnUnwritableStandardOutputFailsTheRun) {
  TempDir dir;
  const Bytes firmware = countingBytes(1000);
  writeFile(dir.file("fw.hex"), hexFileFor(firmware));
  const RunResult run = runIn(dir, {"fw.hex"}, "", " >/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(dir.file("fw.hex.syx")), expectedSysex(firmware));
}

}  // namespace
