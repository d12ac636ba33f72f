// The differential check of the hex-digit decoders as a program of its own:
// for the Windows build, whose tests run under Wine without GoogleTest, and
// for CPUs other than the machine's own, under qemu-x86_64 -cpu MODEL.
//
//   hex-decode-check             checks each path beside the portable one
//                                that the build has and this CPU runs; fails
//                                when there is none
//   hex-decode-check --runs=LIST the same, and fails unless those paths are
//                                exactly LIST, comma-separated names
//                                ("SSE4.1,AVX2"; empty: the portable path alone)
//
// Prints which paths it checked and any difference; exits 0 only when every
// path checked agrees with the portable one.
#include <cstdio>
#include <string>
#include <vector>

#include "hex_decode_differential.h"
#include "image/hex_vector_decode.h"

namespace {

constexpr const char* kRunsOption = "--runs=";

/// The names of `paths`, comma-separated.
std::string namesOf(const std::vector<HexDecodePath>& paths) {
  std::string names;
  for (HexDecodePath path : paths) {
    if (!names.empty()) names += ",";
    names += hexDecodePathName(path);
  }
  return names;
}

/// Whether `path` agrees with the portable path; prints what differs.
bool agrees(HexDecodePath path) {
  bool agreed = true;
  for (const std::string& difference :
       {disagreementOnEveryCharacter(path), disagreementOnEveryRunLength(path)}) {
    if (difference.empty()) continue;
    std::printf("differs: %s\n", difference.c_str());
    agreed = false;
  }
  return agreed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<HexDecodePath> paths = pathsBesideThePortable();
  const std::string runs = namesOf(paths);
  std::printf("this CPU runs, beside the portable path: %s\n", runs.empty() ? "none" : runs.c_str());
  if (argc > 1) {
    const std::string option = argv[1];
    const std::size_t prefix = std::string(kRunsOption).size();
    if (option.compare(0, prefix, kRunsOption) != 0) {
      std::printf("usage: hex-decode-check [--runs=PATH,...]\n");
      return 2;
    }
    if (option.substr(prefix) != runs) {
      std::printf("expected: %s\n", option.substr(prefix).c_str());
      return 1;
    }
  } else if (paths.empty()) {
    std::printf("this build decodes on the portable path only: nothing to compare\n");
    return 1;
  }
  int status = 0;
  for (HexDecodePath path : paths) {
    if (agrees(path)) {
      std::printf("checked: %s agrees with the portable path\n", hexDecodePathName(path));
    } else {
      status = 1;
    }
  }
  return status;
}
