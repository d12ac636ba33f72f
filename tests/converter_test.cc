/*
 * Checks conversion of firmware text by comparing two routes through convert: text read from a
 * file by path, and text handed over beforehand in a PushedInput. Both write into a MemorySink and
 * a string stream, so status, console text and output bytes can be compared without creating an
 * output file. The raw writer and the output naming are checked separately on small inputs.
 */
#include "converter/converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

TEST(WriteRawImage, WritesTheFirstByteTotalBytes) {
  FirmwareImage image(kImageCapacity);
  image.data[0] = 0x12;
  // Bytes 0 and 4095 are the two ends of the range that byteTotal selects, so a writer that stops
  // early or runs on into the rest of the buffer shows up; byte 1 is left unset and must come out
  // as 0xFF.
  image.data[4095] = 0x34;
  image.byteTotal = 4096;
  std::ostringstream out;
  writeRawImage(out, image);
  const std::string raw = out.str();
  ASSERT_EQ(raw.size(), 4096u);
  EXPECT_EQ(raw.front(), '\x12');
  EXPECT_EQ(raw.back(), '\x34');
  EXPECT_EQ(raw[1], '\xFF');
}

TEST(OutputNameFor, AppendsTheSuffixToTheWholeName) {
  EXPECT_EQ(outputNameFor("firmware.hex", OutputForm::kSysex), "firmware.hex.syx");
  EXPECT_EQ(outputNameFor("firmware.hex", OutputForm::kRaw), "firmware.hex.raw");
  EXPECT_EQ(outputNameFor("dir.v2/fw", OutputForm::kSysex), "dir.v2/fw.syx");
}

/// Pushes `text` to `input` in slices of `sliceBytes`, as far as it takes them.
void pushInSlices(PushedInput& input, const std::string& text, std::size_t sliceBytes) {
  for (std::size_t start = 0; start < text.size(); start += sliceBytes) {
    // The last slice is cut to what remains: 16 characters in slices of 7 go as 7, 7 and 2.
    if (!input.push(text.data() + start, std::min(sliceBytes, text.size() - start))) return;
  }
}

struct Conversion {
  int status;
  std::string console;
  std::string output;
};

Conversion convertPushed(const std::string& name, const std::string& text, std::size_t sliceBytes,
                  OutputForm form) {
  PushedInput input;
  pushInSlices(input, text, sliceBytes);
  ConversionRequest request{name, &input, form};
  MemorySink sink;
  std::ostringstream console;
  const int status = convert(request, sink, console);
  return {status, console.str(), sink.bytes()};
}

// Text pushed in slices of any size converts as the same text read from a
// file does, stopping where the end-of-file record is.
TEST(Convert, PushedTextInAnySlicesGivesWhatTheFileGives) {
  const test_support::TempDir folder;
  const std::string good = test_support::hexFileFor(test_support::countingBytes(300)) +
                           "\ntext after the end record is never read\n";
  const std::string bad = ":0100000000FF\n" + test_support::endRecord();
  for (const std::string& text : {good, bad}) {
    const std::string path = folder.file("fw.hex");
    test_support::writeFile(path, text);
    for (const OutputForm form : {OutputForm::kSysex, OutputForm::kRaw}) {
      std::ostringstream fileConsole;
      MemorySink fileSink;
      // A null input makes convert read the file at path; the pushed run reuses that path as its
      // name because the console text quotes it.
      const int fileStatus = convert({path, nullptr, form}, fileSink, fileConsole);
      // One-character slices split the text at every possible place, inside records and line ends
      // alike, while text.size() pushes it whole.
      for (const std::size_t slice : {std::size_t{1}, std::size_t{7}, text.size()}) {
        const Conversion pushed = convertPushed(path, text, slice, form);
        EXPECT_EQ(pushed.status, fileStatus) << slice;
        EXPECT_EQ(pushed.console, fileConsole.str()) << slice;
        EXPECT_EQ(pushed.output, fileSink.bytes()) << slice;
      }
    }
  }
}

// A name no file can have cannot be read, as on the command line.
TEST(Convert, PushedTextUnderANameNoFileCanHaveIsUnreadable) {
  // The text holds ordinary data, so the refusal must come from the name.
  const std::string text = test_support::hexFileFor(test_support::countingBytes(16));
  for (const std::string name : {"", "dir/", ".", "sub/..", "/"}) {
    const Conversion pushed = convertPushed(name, text, text.size(), OutputForm::kSysex);
    EXPECT_EQ(pushed.status, 1) << name;
    EXPECT_EQ(pushed.console,
              "*** Processing \"" + name + "\" ... Error: couldn't read the hex file.\n----\n");
    EXPECT_EQ(pushed.output, "");
  }
}

}  // namespace
