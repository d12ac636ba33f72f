#include "image/hex_vector_decode.h"

#include "image/hex_field.h"

// The vector paths need x86-64 and a compiler that builds single functions
// for a wider instruction set than the rest of the program (GCC, Clang).
#if defined(__x86_64__) && defined(__GNUC__)
#define VORLANE_X86_VECTOR_PATHS 1
#include <immintrin.h>
#else
#define VORLANE_X86_VECTOR_PATHS 0
#endif

namespace {

bool decodePortable(const char* text, std::size_t count, std::uint8_t* bytes, std::uint8_t& sum) {
  return decodeHexBytes(text, count, bytes, sum);
}

#if VORLANE_X86_VECTOR_PATHS

// Each vector of characters is decoded alike: a character is a digit when
// c - '0' is at most 9 and a letter when (c | 0x20) - 'a' is at most 5, both
// as unsigned bytes (a byte at or above 0x80 is neither); its value is its low
// nybble, plus 9 for a letter. Pairs of values are joined into bytes by a
// multiply-add of 16 and 1; their sum by summing absolute differences from 0.
// A run whose length is no multiple of the vector ends with a vector that
// overlaps the one before it: its bytes are stored again (the same values)
// and a mask keeps the bytes summed already out of the sum.

constexpr char kLowerCaseBit = 0x20;
constexpr char kMaxDigitOffset = 9;
constexpr char kMaxLetterOffset = 5;
constexpr char kLowNybble = 0x0F;
constexpr char kLetterOffset = static_cast<char>(hex_field_detail::kLetterOffset);
/// Multipliers of the first (high) and second (low) digit of a byte, as one
/// 16-bit lane: 16 in the lower byte, 1 in the upper.
constexpr short kDigitWeights = 0x0110;

/// kMaskWidth bytes of 0 then as many of 0xFF: a window into it keeps the
/// last bytes of a vector.
constexpr std::size_t kMaskWidth = 32;
alignas(kMaskWidth) constexpr std::uint8_t kKeepLast[2 * kMaskWidth] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/// Where to load a vector of `width` bytes (at most kMaskWidth) that keeps
/// its last `kept` bytes.
const void* keepLast(std::size_t width, std::size_t kept) {
  return kKeepLast + kMaskWidth - width + kept;
}

// ---- SSE4.1: 16 characters, 8 bytes ----

constexpr std::size_t kSseChars = sizeof(__m128i);

/// Decodes the 16 characters at `text`: returns their bytes, each in the low
/// half of a 16-bit lane, and clears in `valid` each lane of a non-digit.
__attribute__((target("sse4.1"))) inline __m128i decodeSse(const char* text, __m128i& valid) {
  const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i digitOffset = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
  const __m128i isDigit =
      _mm_cmpeq_epi8(_mm_min_epu8(digitOffset, _mm_set1_epi8(kMaxDigitOffset)), digitOffset);
  const __m128i letterOffset =
      _mm_sub_epi8(_mm_or_si128(chars, _mm_set1_epi8(kLowerCaseBit)), _mm_set1_epi8('a'));
  const __m128i isLetter =
      _mm_cmpeq_epi8(_mm_min_epu8(letterOffset, _mm_set1_epi8(kMaxLetterOffset)), letterOffset);
  valid = _mm_and_si128(valid, _mm_or_si128(isDigit, isLetter));
  const __m128i values = _mm_add_epi8(_mm_and_si128(chars, _mm_set1_epi8(kLowNybble)),
                                      _mm_and_si128(isLetter, _mm_set1_epi8(kLetterOffset)));
  return _mm_maddubs_epi16(values, _mm_set1_epi16(kDigitWeights));
}

/// Stores the 8 bytes in the lanes of `lanes` at `out`.
__attribute__((target("sse4.1"))) inline void storeSse(__m128i lanes, std::uint8_t* out) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lanes, lanes));
}

/// Adds the bytes in the lanes of `lanes` to the two 64-bit sums of `total`.
__attribute__((target("sse4.1"))) inline __m128i addSse(__m128i total, __m128i lanes) {
  return _mm_add_epi64(total, _mm_sad_epu8(lanes, _mm_setzero_si128()));
}

__attribute__((target("sse4.1"))) bool decodeSse41(const char* text, std::size_t count,
                                                   std::uint8_t* bytes, std::uint8_t& sum) {
  const std::size_t chars = kDigitsPerByte * count;
  if (chars < kSseChars) return decodeHexBytes(text, count, bytes, sum);
  __m128i valid = _mm_set1_epi8(-1);
  __m128i total = _mm_setzero_si128();
  std::size_t at = 0;
  for (; at + kSseChars <= chars; at += kSseChars) {
    const __m128i lanes = decodeSse(text + at, valid);
    storeSse(lanes, bytes + at / kDigitsPerByte);
    total = addSse(total, lanes);
  }
  if (at < chars) {
    const std::size_t last = chars - kSseChars;
    const __m128i lanes = decodeSse(text + last, valid);
    storeSse(lanes, bytes + last / kDigitsPerByte);
    const __m128i fresh = _mm_loadu_si128(static_cast<const __m128i*>(keepLast(kSseChars, chars - at)));
    total = addSse(total, _mm_and_si128(lanes, fresh));
  }
  total = _mm_add_epi64(total, _mm_unpackhi_epi64(total, total));
  sum = static_cast<std::uint8_t>(_mm_cvtsi128_si32(total));
  return _mm_movemask_epi8(valid) == 0xFFFF;
}

// ---- AVX2: 32 characters, 16 bytes ----

constexpr std::size_t kAvxChars = sizeof(__m256i);
constexpr int kAllLanes = -1;  // a movemask with every bit set

/// As decodeSse, for the 32 characters at `text`.
__attribute__((target("avx2"))) inline __m256i decodeAvx(const char* text, __m256i& valid) {
  const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i digitOffset = _mm256_sub_epi8(chars, _mm256_set1_epi8('0'));
  const __m256i isDigit = _mm256_cmpeq_epi8(
      _mm256_min_epu8(digitOffset, _mm256_set1_epi8(kMaxDigitOffset)), digitOffset);
  const __m256i letterOffset = _mm256_sub_epi8(
      _mm256_or_si256(chars, _mm256_set1_epi8(kLowerCaseBit)), _mm256_set1_epi8('a'));
  const __m256i isLetter = _mm256_cmpeq_epi8(
      _mm256_min_epu8(letterOffset, _mm256_set1_epi8(kMaxLetterOffset)), letterOffset);
  valid = _mm256_and_si256(valid, _mm256_or_si256(isDigit, isLetter));
  const __m256i values =
      _mm256_add_epi8(_mm256_and_si256(chars, _mm256_set1_epi8(kLowNybble)),
                      _mm256_and_si256(isLetter, _mm256_set1_epi8(kLetterOffset)));
  return _mm256_maddubs_epi16(values, _mm256_set1_epi16(kDigitWeights));
}

/// Stores the 16 bytes in the lanes of `lanes` at `out`, in order.
__attribute__((target("avx2"))) inline void storeAvx(__m256i lanes, std::uint8_t* out) {
  const __m128i packed =
      _mm_packus_epi16(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

/// Adds the bytes in the lanes of `lanes` to the four 64-bit sums of `total`.
__attribute__((target("avx2"))) inline __m256i addAvx(__m256i total, __m256i lanes) {
  return _mm256_add_epi64(total, _mm256_sad_epu8(lanes, _mm256_setzero_si256()));
}

__attribute__((target("avx2"))) bool decodeAvx2(const char* text, std::size_t count,
                                                std::uint8_t* bytes, std::uint8_t& sum) {
  const std::size_t chars = kDigitsPerByte * count;
  if (chars < kAvxChars) return decodeSse41(text, count, bytes, sum);
  __m256i valid = _mm256_set1_epi8(-1);
  __m256i total = _mm256_setzero_si256();
  std::size_t at = 0;
  for (; at + kAvxChars <= chars; at += kAvxChars) {
    const __m256i lanes = decodeAvx(text + at, valid);
    storeAvx(lanes, bytes + at / kDigitsPerByte);
    total = addAvx(total, lanes);
  }
  if (at < chars) {
    const std::size_t last = chars - kAvxChars;
    const __m256i lanes = decodeAvx(text + last, valid);
    storeAvx(lanes, bytes + last / kDigitsPerByte);
    const __m256i fresh = _mm256_loadu_si256(static_cast<const __m256i*>(keepLast(kAvxChars, chars - at)));
    total = addAvx(total, _mm256_and_si256(lanes, fresh));
  }
  __m128i half = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  half = _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
  sum = static_cast<std::uint8_t>(_mm_cvtsi128_si32(half));
  return _mm256_movemask_epi8(valid) == kAllLanes;
}

#endif  // VORLANE_X86_VECTOR_PATHS

}  // namespace

std::vector<HexDecodePath> builtHexDecodePaths() {
  std::vector<HexDecodePath> paths{HexDecodePath::kPortable};
#if VORLANE_X86_VECTOR_PATHS
  paths.push_back(HexDecodePath::kSse41);
  paths.push_back(HexDecodePath::kAvx2);
#endif
  return paths;
}

std::vector<HexDecodePath> runnableHexDecodePaths() {
  std::vector<HexDecodePath> paths{HexDecodePath::kPortable};
#if VORLANE_X86_VECTOR_PATHS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse4.1")) paths.push_back(HexDecodePath::kSse41);
  if (__builtin_cpu_supports("avx2")) paths.push_back(HexDecodePath::kAvx2);
#endif
  return paths;
}

HexDecodePath fastestHexDecodePath() { return runnableHexDecodePaths().back(); }

HexBytesDecoder hexBytesDecoder(HexDecodePath path) {
  switch (path) {
#if VORLANE_X86_VECTOR_PATHS
    case HexDecodePath::kSse41:
      return decodeSse41;
    case HexDecodePath::kAvx2:
      return decodeAvx2;
#endif
    default:
      return decodePortable;
  }
}

const char* hexDecodePathName(HexDecodePath path) {
  switch (path) {
    case HexDecodePath::kPortable:
      return "portable";
    case HexDecodePath::kSse41:
      return "SSE4.1";
    case HexDecodePath::kAvx2:
      return "AVX2";
  }
  return "portable";
}
