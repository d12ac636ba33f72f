// The page's exports built natively: no index the page passes makes the
// core (built without exceptions for the page, where a throw aborts the
// module) fail; an index past the plan's messages answers 0; a length longer
// than the slice buffer reads the buffer and no further; a time that is no
// number or out of range is worded as none.
#include "web/page_exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "test_support.h"

namespace {

using namespace test_support;

TEST(PageExports, AnIndexOutsideThePlanAnswersNothingAndAbortsNothing) {
  const Bytes image = countingBytes(300);
  PagePlan* plan = vorlane_image_plan(image.data(), image.size());
  ASSERT_EQ(vorlane_plan_ok(plan), 1);
  const std::size_t count = vorlane_plan_message_count(plan);
  ASSERT_EQ(count, 4u);
  constexpr std::size_t kFar = std::numeric_limits<std::size_t>::max();
  for (std::size_t index : {count, count + 1, kFar}) {
    EXPECT_EQ(vorlane_plan_message_offset(plan, index), 0u) << index;
    EXPECT_EQ(vorlane_plan_message_length(plan, index), 0u) << index;
  }
  EXPECT_EQ(vorlane_plan_message_length(plan, count - 1), 8u);  // the end message
  // Message 0 follows none; past the last, none follows.
  for (std::size_t index : {std::size_t{0}, count + 1, kFar}) {
    EXPECT_EQ(vorlane_plan_spacing_ms(plan, index, 100), 0.0) << index;
  }
  EXPECT_GT(vorlane_plan_spacing_ms(plan, count, 100), 100.0);
  for (int end : {-1, vorlane_transfer_end_count()}) {
    EXPECT_EQ(std::string(vorlane_plan_outcome(plan, end, "port", 1, 0, "", 0)), "") << end;
    EXPECT_EQ(std::string(vorlane_transfer_end_name(end)), "") << end;
  }
  for (int kind : {-1, vorlane_block_kind_count()}) {
    EXPECT_EQ(std::string(vorlane_block_kind_name(kind)), "") << kind;
  }
  EXPECT_NE(std::string(vorlane_plan_outcome(plan, 0, "port", count, 0, "", 1000)), "");
  vorlane_plan_free(plan);
}

// The file read again after the loader refused it: each slice handed over
// with a length far past the buffer, as a faulty page might, is read only as
// far as the buffer goes, so the core still wants the rest and then tells the
// same line and cause as when the lengths are true.
TEST(PageExports, ALengthPastTheSliceBufferReadsOnlyTheBuffer) {
  constexpr std::size_t kSliceBytes = 64;
  constexpr std::size_t kFar = std::numeric_limits<std::size_t>::max();
  std::string text = hexFileFor(countingBytes(2048));
  const std::size_t damaged = text.find('\n', 300) + 5;  // a digit of a later record
  text[damaged] = 'G';
  auto refusal = [&](bool trueLengths) {
    PageStream* stream = vorlane_stream_begin(kSliceBytes);
    std::uint8_t* slice = vorlane_stream_slice(stream);
    auto put = [&](std::size_t start) {
      const std::size_t length = std::min(kSliceBytes, text.size() - start);
      std::memcpy(slice, text.data() + start, length);
      return length;
    };
    for (std::size_t start = 0; start < text.size(); start += kSliceBytes) {
      if (!vorlane_stream_feed(stream, put(start))) break;
    }
    const auto wanted = static_cast<std::size_t>(vorlane_stream_rescan_bytes(stream));
    EXPECT_GT(wanted, kSliceBytes);
    EXPECT_LT(wanted, text.size());
    for (std::size_t start = 0; start < std::min(wanted, text.size()); start += kSliceBytes) {
      const std::size_t length = put(start);
      const bool more = vorlane_stream_rescan(stream, trueLengths ? length : kFar) == 1;
      if (start + kSliceBytes < wanted) {
        EXPECT_TRUE(more) << "read past the slice buffer at " << start;
      }
      if (!more) break;
    }
    const std::string said = vorlane_stream_refusal(stream, "fw.hex");
    vorlane_stream_free(stream);
    return said;
  };
  const std::string told = refusal(true);
  EXPECT_NE(told.find("is not a hex digit"), std::string::npos) << told;
  EXPECT_EQ(refusal(false), told);
}

TEST(PageExports, ATimeThePageCannotWordIsNoTimeAndAbortsNothing) {
  const Bytes image = countingBytes(300);
  PagePlan* plan = vorlane_image_plan(image.data(), image.size());
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  for (double ms : {-1.0, std::numeric_limits<double>::quiet_NaN(), kInfinity, -kInfinity, 1e300}) {
    EXPECT_EQ(std::string(vorlane_plan_format_ms(plan, ms)), "0.0 s") << ms;
  }
  EXPECT_EQ(std::string(vorlane_plan_format_ms(plan, 2149.0)), "2.1 s");
  EXPECT_EQ(std::string(vorlane_plan_format_ms(plan, 281000.0)), "4 min 41 s");
  vorlane_plan_free(plan);
}

}  // namespace
