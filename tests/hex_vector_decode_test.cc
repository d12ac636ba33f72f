#include "image/hex_vector_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "hex_decode_differential.h"

namespace {

TEST(HexVectorDecode, ThePortablePathComesFirstAndTheFastestLast) {
  const std::vector<HexDecodePath> paths = runnableHexDecodePaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), HexDecodePath::kPortable);
  EXPECT_EQ(paths.back(), fastestHexDecodePath());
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
