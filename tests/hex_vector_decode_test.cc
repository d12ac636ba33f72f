// The digit decoder's paths against the portable one, the reference. The
// paths this CPU runs are checked here; a path the build has and this CPU
// lacks is checked by the hex_decode_paths_* tests, which run the same check
// under qemu-x86_64 on CPU models that have it (VORLANE_EMULATED_DECODE_CHECK
// says whether the build made them). A path checked nowhere fails the run.
#include "image/hex_vector_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "hex_decode_differential.h"

namespace {

TEST(HexVectorDecode, ThePortablePathComesFirstAndTheFastestLast) {
  const std::vector<HexDecodePath> paths = runnableHexDecodePaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), HexDecodePath::kPortable);
  EXPECT_EQ(paths.back(), fastestHexDecodePath());
  const std::vector<HexDecodePath> built = builtHexDecodePaths();
  EXPECT_EQ(built.front(), HexDecodePath::kPortable);
  for (HexDecodePath path : paths) {
    EXPECT_NE(std::find(built.begin(), built.end(), path), built.end()) << hexDecodePathName(path);
  }
}

// Each path the build has is checked, here or under emulation; the run says
// which, where.
TEST(HexVectorDecode, EveryPathTheBuildHasIsChecked) {
  const std::vector<HexDecodePath> runnable = runnableHexDecodePaths();
  std::string here;
  std::string elsewhere;
  for (HexDecodePath path : builtHexDecodePaths()) {
    if (path == HexDecodePath::kPortable) continue;
    const bool runsHere = std::find(runnable.begin(), runnable.end(), path) != runnable.end();
    (runsHere ? here : elsewhere) += std::string(" ") + hexDecodePathName(path);
    if (!runsHere) {
      EXPECT_TRUE(VORLANE_EMULATED_DECODE_CHECK)
          << hexDecodePathName(path) << " is built but this CPU lacks it, and no check runs it "
          << "under qemu-x86_64 (Debian's qemu-user): it would go unchecked";
    }
  }
  std::cout << "checked on this CPU:" << (here.empty() ? " none" : here) << "\n";
  if (!elsewhere.empty()) std::cout << "left to qemu-x86_64:" << elsewhere << "\n";
}

// Each fast path takes whole vectors, then a last vector that overlaps the one
// before it, and hands runs shorter than a vector to a narrower path: each
// byte value in each position of runs that take each of these ways must be
// judged and decoded as the reference does.
TEST(HexVectorDecode, EveryPathAgreesWithTheReferenceForEveryCharacterInEveryPosition) {
  for (HexDecodePath path : pathsBesideThePortable()) EXPECT_EQ(disagreementOnEveryCharacter(path), "");
}

TEST(HexVectorDecode, EveryPathDecodesEveryRunLengthOfTheLongestRecord) {
  for (HexDecodePath path : pathsBesideThePortable()) EXPECT_EQ(disagreementOnEveryRunLength(path), "");
}

}  // namespace
