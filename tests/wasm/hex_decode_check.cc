// The differential check of the hex-digit decoders, built with the page's
// core (WebAssembly, with the core's flags) and run in the browser by the
// page's tests: each path this build has against the portable one. Prints
// what it checked, and any difference; exits 0 only when every path agrees
// and the build has a path besides the portable one, as the page's core has.
#include <cstdio>
#include <string>
#include <vector>

#include "hex_decode_differential.h"
#include "image/hex_vector_decode.h"

int main() {
  std::vector<HexDecodePath> paths = runnableHexDecodePaths();
  paths.erase(paths.begin());
  if (paths.empty()) {
    std::printf("this build decodes on the portable path only: nothing to compare\n");
    return 1;
  }
  int status = 0;
  for (HexDecodePath path : paths) {
    for (const std::string& difference :
         {disagreementOnEveryCharacter(path), disagreementOnEveryRunLength(path)}) {
      if (difference.empty()) continue;
      std::printf("differs: %s\n", difference.c_str());
      status = 1;
    }
    if (status == 0) std::printf("%s agrees with the portable path\n", hexDecodePathName(path));
  }
  return status;
}
