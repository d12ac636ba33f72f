// The differential check of the hex-digit decoders as a program of its own,
// for the Windows build, whose tests run under Wine without GoogleTest:
// checks each path the build has and the machine runs against the portable
// one; prints what it checked, and any difference; exits 0 only when every
// path agrees and there is a path besides the portable one.
#include <cstdio>
#include <string>
#include <vector>

#include "hex_decode_differential.h"
#include "image/hex_vector_decode.h"

int main() {
  const std::vector<HexDecodePath> paths = pathsBesideThePortable();
  if (paths.empty()) {
    std::printf("this build decodes on the portable path only: nothing to compare\n");
    return 1;
  }
  int status = 0;
  for (HexDecodePath path : paths) {
    bool agrees = true;
    for (const std::string& difference :
         {disagreementOnEveryCharacter(path), disagreementOnEveryRunLength(path)}) {
      if (difference.empty()) continue;
      std::printf("differs: %s\n", difference.c_str());
      agrees = false;
    }
    if (agrees) {
      std::printf("%s agrees with the portable path\n", hexDecodePathName(path));
    } else {
      status = 1;
    }
  }
  return status;
}
