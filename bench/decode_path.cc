// Prints the path the loader decodes runs of hex digits on with this build on
// this CPU, and every path it could run; bench/run prints it beside its table.
#include <cstdio>
#include <vector>

#include "image/hex_vector_decode.h"

int main() {
  std::printf("%s (this CPU runs:", hexDecodePathName(fastestHexDecodePath()));
  const std::vector<HexDecodePath> paths = runnableHexDecodePaths();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::printf("%s %s", i == 0 ? "" : ",", hexDecodePathName(paths[i]));
  }
  std::printf(")\n");
  return 0;
}
