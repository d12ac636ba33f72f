/*
 * Checks that raw output is exactly the used part of the image, and that the output name is the
 * input name plus .syx or .raw.
 */
#include "cli/output_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/run_converter.h"
#include "test_support.h"

namespace {

TEST(WriteRawImage, WritesTheFirstByteTotalBytes) {
  FirmwareImage image(kImageCapacity);
  image.data[0] = 0x12;
  image.data[4095] = 0x34;
  image.byteTotal = 4096;
  std::ostringstream out;
  writeRawImage(out, image);
  const std::string raw = out.str();
  ASSERT_EQ(raw.size(), 4096u);
  EXPECT_EQ(raw.front(), '\x12');
  EXPECT_EQ(raw.back(), '\x34');
  // Nothing wrote this byte, so a new image must start out filled with 0xFF.
  EXPECT_EQ(raw[1], '\xFF');
}

TEST(OutputPathFor, AppendsTheSuffixToTheWholeName) {
  EXPECT_EQ(outputPathFor("firmware.hex", false), "firmware.hex.syx");
  EXPECT_EQ(outputPathFor("firmware.hex", true), "firmware.hex.raw");
  EXPECT_EQ(outputPathFor("dir.v2/fw", false), "dir.v2/fw.syx");
}

}  // namespace
