// libFuzzer target for the Intel HEX loader. Each input is loaded twice as
// it stands and twice with every record's checksum mended (so that inputs
// reach the checks behind the checksum): once in one piece, once cut into
// pieces the way a file arrives in read chunks. Both loads must agree, and
// an accepted image must give a raw image and a SysEx stream that hold it;
// a refused one must stop at the same place both ways, and the fault finder
// must tell it alike whether it reads the text whole or in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "converter/converter.h"
#include "image/firmware_image.h"
#include "image/hex_fault_finder.h"
#include "image/hex_loader.h"
#include "image/load_fault.h"
#include "sysex/sysex_stream.h"
#include "test_support.h"

namespace {

// The stream's shape, stated here on its own rather than taken from the writer.
constexpr std::size_t kStartAndEndBytes = 16;      // two 8-byte frame messages
constexpr std::size_t kBytesPerDataMessage = 520;  // 0xF0, header, 512 nybbles, 0xF7
constexpr std::size_t kImageBytesPerMessage = 256;
constexpr std::uint8_t kFirstStatusByte = 0x80;  // MIDI data bytes lie below it

/// Ends the run with a report the fuzzer records as a crash.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

/// Pseudo-random piece lengths drawn from the text itself, so every
/// mutation of the input also moves the cuts.
class PieceLengths {
 public:
  explicit PieceLengths(std::string_view text) {
    for (char c : text) state_ = (state_ ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  }
  /// Lengths from 1 to a little over the longest record, short ones most often.
  std::size_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const std::size_t limit = (state_ & 1) ? kMaxRecordChars + 16 : 16;
    return 1 + (state_ >> 1) % limit;
  }

 private:
  std::uint64_t state_ = 0xCBF29CE484222325u;
};

/// A fixed-size memory buffer for an output stream: writing at or beyond
/// its capacity fails the stream instead of growing it.
class MemoryOutput : public std::streambuf {
 public:
  explicit MemoryOutput(std::size_t maxCapacity) : bytes_(maxCapacity) {}
  /// Starts over with room for exactly `capacity` bytes.
  void reset(std::size_t capacity) { setp(bytes_.data(), bytes_.data() + capacity); }
  std::string_view written() const { return std::string_view(pbase(), pptr() - pbase()); }

 private:
  std::vector<char> bytes_;
};

/// What every run reuses: two images and the output buffers, so that a run
/// spends its time in the loader and not in allocating 256 KiB images.
struct Workspace {
  FirmwareImage whole{kImageCapacity};
  FirmwareImage cut{kImageCapacity};
  MemoryOutput output{sysexStreamSize(kImageCapacity)};
  std::vector<std::uint8_t> erased = std::vector<std::uint8_t>(kImageCapacity, kErasedByte);
  test_support::Bytes decoded;
};

/// Brings `image` back to the state of a new image.
void erase(FirmwareImage& image) {
  std::fill(image.data.begin(), image.data.end(), kErasedByte);
  image.byteTotal = 0;
  image.lowestAddress = image.capacity();
}

/// `text` in a heap block of exactly its size: the sanitizer reports a read
/// of even one byte before or after it.
std::vector<char> exactCopy(std::string_view text) {
  return std::vector<char>(text.begin(), text.end());
}

/// Loads `text` as loadHexFile does, but cut into pseudo-random pieces;
/// `stop` is where a refused load stopped.
bool loadInPieces(std::string_view text, FirmwareImage& image, HexStop& stop) {
  HexLoader loader(image);
  PieceLengths lengths(text);
  for (std::size_t offset = 0; offset < text.size() && !loader.finished();) {
    const std::vector<char> piece = exactCopy(text.substr(offset, lengths.next()));
    offset += piece.size();
    if (!loader.feed(piece.data(), piece.size())) break;
  }
  stop = loader.stop();
  return loader.finished();
}

/// The fault finder's sentence for `stop`, the text fed to it whole or in pieces.
std::string faultText(std::string_view text, const HexStop& stop, bool inPieces) {
  HexFaultFinder finder(stop);
  PieceLengths lengths(text);
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t length = inPieces ? lengths.next() : text.size();
    const std::vector<char> piece = exactCopy(text.substr(offset, length));
    offset += piece.size();
    if (!finder.feed(piece.data(), piece.size())) break;
  }
  return loadFaultText(finder.fault());
}

/// What an accepted image must look like: every stored byte inside
/// [lowestAddress, byteTotal), the buffer never resized.
void checkImage(const FirmwareImage& image, const Workspace& workspace) {
  require(image.capacity() == kImageCapacity && image.data.size() == kImageCapacity,
          "the image keeps its capacity");
  require(image.byteTotal <= image.capacity(), "byteTotal within capacity");
  if (image.byteTotal > 0) require(image.lowestAddress < image.byteTotal, "start below the total");
  require(
      std::equal(image.data.begin() + image.byteTotal, image.data.end(), workspace.erased.begin()),
      "erased at and beyond byteTotal");
}

/// True when every message of `stream` runs from 0xF0 to 0xF7 with only
/// bytes below 0x80 between them.
__attribute__((no_sanitize("coverage"))) bool framedAsSysex(std::string_view stream) {
  bool inMessage = false;
  for (char c : stream) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (!inMessage) {
      if (byte != kSysexStart) return false;
      inMessage = true;
    } else if (byte == kSysexEnd) {
      inMessage = false;
    } else if (byte >= kFirstStatusByte) {
      return false;
    }
  }
  return !inMessage;
}

/// Writes both output formats into buffers of exactly their expected size
/// and checks them against the image.
void checkOutputs(const FirmwareImage& image, Workspace& workspace) {
  MemoryOutput& buffer = workspace.output;
  std::ostream out(&buffer);
  buffer.reset(image.byteTotal);
  writeRawImage(out, image);
  require(out.good(), "raw image fits in byteTotal bytes");
  require(buffer.written().size() == image.byteTotal, "raw length equals byteTotal");
  require(std::equal(buffer.written().begin(), buffer.written().end(), image.data.begin(),
                     [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }),
          "raw bytes equal the image");

  const std::size_t blocks = (image.byteTotal + kImageBytesPerMessage - 1) / kImageBytesPerMessage;
  const std::size_t streamSize = kStartAndEndBytes + kBytesPerDataMessage * blocks;
  buffer.reset(streamSize);
  writeSysexStream(out, image);
  require(out.good(), "SysEx stream fits in 16 + 520 bytes per block");
  require(buffer.written().size() == streamSize, "SysEx length is 16 + 520 per block");
  require(framedAsSysex(buffer.written()), "SysEx messages framed by 0xF0 and 0xF7");
  test_support::Bytes& decoded = workspace.decoded;
  require(test_support::decodeSysexStream(buffer.written(), decoded), "the SysEx stream decodes");
  require(decoded.size() == blocks * kImageBytesPerMessage &&
              std::equal(decoded.begin(), decoded.end(), image.data.begin()),
          "the SysEx stream carries the image");
}

/// Loads `text` whole and in pieces; both must agree, and an accepted
/// image must hold up.
void loadAndCheck(std::string_view text, Workspace& workspace) {
  FirmwareImage& whole = workspace.whole;
  FirmwareImage& cut = workspace.cut;
  erase(whole);
  erase(cut);
  const std::vector<char> exact = exactCopy(text);
  HexStop wholeStop;
  HexStop cutStop;
  const bool wholeOk = loadHexText(whole, exact.data(), exact.size(), wholeStop);
  const bool cutOk = loadInPieces(text, cut, cutStop);
  require(wholeOk == cutOk, "the outcome does not depend on the cuts");
  if (!wholeOk) {
    require(wholeStop.kind == cutStop.kind && wholeStop.offset == cutStop.offset &&
                wholeStop.address == cutStop.address,
            "the place a load stops does not depend on the cuts");
    require(wholeStop.kind != HexStopKind::kNone && wholeStop.offset <= text.size(),
            "a refused load stops within the text");
    const std::string told = faultText(text, wholeStop, false);
    require(!told.empty(), "every fault is told");
    require(told == faultText(text, wholeStop, true), "the fault is told alike in pieces");
    return;
  }
  require(cut.byteTotal == whole.byteTotal && cut.lowestAddress == whole.lowestAddress &&
              cut.data == whole.data,
          "the image does not depend on the cuts");
  checkImage(whole, workspace);
  checkOutputs(whole, workspace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static Workspace workspace;
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  loadAndCheck(text, workspace);
  std::string mended = text;
  test_support::mendChecksums(mended);
  if (mended != text) loadAndCheck(mended, workspace);
  return 0;
}
