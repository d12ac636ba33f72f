// Decoding of runs of hex digits on the CPU's vector unit: the ways a run can
// be decoded (the portable one of hex_field.h, which is the reference, and
// SSE4.1 and AVX2 on x86-64), which of them this build has and this CPU runs,
// chosen when asked rather than when the build is made, and the decoder of
// each. Every way gives the same bytes, sum and verdict for the same text.
#ifndef VORLANE_IMAGE_HEX_VECTOR_DECODE_H_
#define VORLANE_IMAGE_HEX_VECTOR_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

/// A way to decode runs of hex digits.
enum class HexDecodePath {
  kPortable,  ///< decodeHexBytes (hex_field.h): a machine word at a time; the reference
  kSse41,     ///< 16 characters at a time (x86-64 with SSE4.1)
  kAvx2,      ///< 32 characters at a time (x86-64 with AVX2)
};

/// A decoder of runs of digits, with decodeHexBytes' contract: decodes the
/// `count` bytes written as 2 * `count` hex digits at `text` into `bytes`,
/// sets `sum` to their sum modulo 256, and is false on any character that
/// is not a hex digit (`bytes` and `sum` then mean nothing).
using HexBytesDecoder = bool (*)(const char* text, std::size_t count, std::uint8_t* bytes,
                                 std::uint8_t& sum);

/// The paths this build has, whether or not this CPU runs them, the portable
/// one first and the fastest last.
std::vector<HexDecodePath> builtHexDecodePaths();

/// The paths this build has and this CPU runs, the portable one first and
/// the fastest last.
std::vector<HexDecodePath> runnableHexDecodePaths();

/// The fastest path this build has and this CPU runs.
HexDecodePath fastestHexDecodePath();

/// The decoder of `path`, which must be one of runnableHexDecodePaths().
HexBytesDecoder hexBytesDecoder(HexDecodePath path);

/// The path's name as people know it: "portable", "SSE4.1", "AVX2".
const char* hexDecodePathName(HexDecodePath path);

#endif  // VORLANE_IMAGE_HEX_VECTOR_DECODE_H_
