// Differential libFuzzer target for the decoding of hex digits: each path
// the build has (hex_vector_decode.h) against the portable one, the
// reference, on the same input. It says at its start which paths it checks,
// and refuses to start on a CPU that lacks one of them (run it there under
// qemu-x86_64 -cpu Haswell-noTSX). Runs of digits of every length the input
// allows, from an even and an odd offset, must get the same verdict and, when
// accepted, the same bytes and sum; and the input loaded as a HEX file, as it
// stands and with every record's checksum mended, must finish or stop at the
// same place with the same image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "image/firmware_image.h"
#include "image/hex_loader.h"
#include "image/hex_vector_decode.h"
#include "test_support.h"

namespace {

/// Ends the run with a report the fuzzer records as a crash.
void require(bool holds, const char* what, HexDecodePath path) {
  if (holds) return;
  std::fprintf(stderr, "%s differs from the portable path: %s\n", hexDecodePathName(path), what);
  std::abort();
}

/// Longest run of digits decoded: a record's, count to checksum.
constexpr std::size_t kLongestRun = kMaxRecordDataBytes + 5;

/// One decoder's result; `bytes` and `sum` count only when `ok`.
struct Decoded {
  bool ok = false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t sum = 0;
};

/// Decodes `count` bytes at `text`, from a heap block of exactly that many
/// characters into one of exactly that many bytes, so that the sanitizer
/// sees a read past the run and a store past its bytes.
void decode(HexBytesDecoder decoder, std::string_view text, std::size_t count, Decoded& out) {
  const std::vector<char> exact(text.begin(), text.begin() + 2 * count);
  out.bytes.assign(count, 0);
  out.ok = decoder(exact.data(), count, out.bytes.data(), out.sum);
}

void compareRuns(std::string_view text, HexDecodePath path) {
  const HexBytesDecoder reference = hexBytesDecoder(HexDecodePath::kPortable);
  const HexBytesDecoder fast = hexBytesDecoder(path);
  Decoded expected;
  Decoded got;
  for (std::size_t skip = 0; skip < 2 && skip < text.size(); ++skip) {
    const std::string_view run = text.substr(skip);
    const std::size_t most = std::min(run.size() / 2, kLongestRun);
    for (std::size_t count = 0; count <= most; ++count) {
      decode(reference, run, count, expected);
      decode(fast, run, count, got);
      require(got.ok == expected.ok, "the verdict on a run", path);
      if (!expected.ok) continue;
      require(got.bytes == expected.bytes, "a run's bytes", path);
      require(got.sum == expected.sum, "a run's sum", path);
    }
  }
}

/// What every run reuses: two images, so that a run spends its time in
/// the loader and not in allocating 256 KiB images.
struct Workspace {
  FirmwareImage reference{kImageCapacity};
  FirmwareImage fast{kImageCapacity};
};

bool load(std::string_view text, HexDecodePath path, FirmwareImage& image, HexStop& stop) {
  std::fill(image.data.begin(), image.data.end(), kErasedByte);
  const std::vector<char> exact(text.begin(), text.end());
  HexLoader loader(image, path);
  loader.feed(exact.data(), exact.size());
  stop = loader.stop();
  return loader.finished();
}

void compareLoads(std::string_view text, HexDecodePath path, Workspace& workspace) {
  HexStop expectedStop;
  HexStop stop;
  const bool expectedOk = load(text, HexDecodePath::kPortable, workspace.reference, expectedStop);
  const bool ok = load(text, path, workspace.fast, stop);
  require(ok == expectedOk, "the load's outcome", path);
  require(stop.kind == expectedStop.kind && stop.offset == expectedStop.offset &&
              stop.address == expectedStop.address,
          "where the load stopped", path);
  if (!ok) return;
  require(workspace.fast.byteTotal == workspace.reference.byteTotal &&
              workspace.fast.lowestAddress == workspace.reference.lowestAddress &&
              workspace.fast.data == workspace.reference.data,
          "the loaded image", path);
}

}  // namespace

/// Says which paths are checked; ends the run when the build has one this
/// CPU does not run, which would otherwise go unchecked.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const std::vector<HexDecodePath> runnable = runnableHexDecodePaths();
  std::string checked;
  for (HexDecodePath path : builtHexDecodePaths()) {
    if (path == HexDecodePath::kPortable) continue;
    if (std::find(runnable.begin(), runnable.end(), path) == runnable.end()) {
      std::fprintf(stderr, "this CPU lacks %s, which the build has: run the fuzzer under "
                   "qemu-x86_64 -cpu Haswell-noTSX\n", hexDecodePathName(path));
      std::exit(EXIT_FAILURE);
    }
    checked += std::string(" ") + hexDecodePathName(path);
  }
  std::fprintf(stderr, "checking against the portable path:%s\n",
               checked.empty() ? " nothing (the build has no other path)" : checked.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static Workspace workspace;
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  std::string mended = text;
  test_support::mendChecksums(mended);
  const std::vector<HexDecodePath> paths = runnableHexDecodePaths();
  for (auto path = paths.begin() + 1; path != paths.end(); ++path) {
    compareRuns(text, *path);
    compareLoads(text, *path, workspace);
    if (mended != text) compareLoads(mended, *path, workspace);
  }
  return 0;
}
