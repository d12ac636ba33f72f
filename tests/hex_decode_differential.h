// The differential check of the hex-digit decoders: each path against the
// portable one, which is the reference, on texts made to reach every way a
// path can take through a run. Free of any test framework, so that the unit
// tests and a program of its own (hex_decode_check_main.cc: under Wine, and
// under qemu-x86_64 with CPU models that have each path) run the same check.
#ifndef VORLANE_TESTS_HEX_DECODE_DIFFERENTIAL_H_
#define VORLANE_TESTS_HEX_DECODE_DIFFERENTIAL_H_

#include <string>
#include <vector>

#include "image/hex_vector_decode.h"

/// The paths this build has and this CPU runs besides the portable one, the
/// reference they are checked against.
std::vector<HexDecodePath> pathsBesideThePortable();

/// Feeds each byte value in each position of runs shorter than a vector, of
/// whole vectors and of vectors with an overlapping rest to `path` and the
/// reference. Empty when they agree on every text; else the first text on
/// which they differ and what each made of it.
std::string disagreementOnEveryCharacter(HexDecodePath path);

/// Feeds runs of every length from none to the longest record's 260 bytes,
/// all of them digits, to `path` and the reference; empty when both accept
/// each run and agree, else what went wrong, as for
/// disagreementOnEveryCharacter.
std::string disagreementOnEveryRunLength(HexDecodePath path);

#endif  // VORLANE_TESTS_HEX_DECODE_DIFFERENTIAL_H_
