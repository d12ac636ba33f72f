#include "transfer/transfer_plan.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "image/crc32.h"
#include "image/firmware_image.h"
#include "image/hex_loader.h"
#include "platform/file_names.h"
#include "sysex/sysex_stream.h"

namespace {

/// The converter's checks of a loaded HEX image, in its order.
bool checkHexImage(const FirmwareImage& image, PlanProblem& problem) {
  switch (bootloaderFit(image)) {
    case BootloaderFit::kFits:
      return true;
    case BootloaderFit::kEmpty:
      problem.defect = PlanDefect::kHexEmpty;
      return false;
    case BootloaderFit::kTooBig:
      problem.defect = PlanDefect::kHexTooBig;
      problem.figure = image.byteTotal;
      return false;
    case BootloaderFit::kNotFromZero:
      problem.defect = PlanDefect::kHexNotFromZero;
      problem.figure = image.lowestAddress;
      return false;
  }
  return false;
}

/// Fills the plan's messages and figures for a stream of `blocks` data
/// messages carrying the first blocks of `image`.
void describeStream(const FirmwareImage& image, std::size_t blocks, TransferPlan& plan) {
  plan.blockCount = blocks;
  plan.messages.clear();
  plan.messages.push_back({0, kFrameMessageSize});
  for (std::size_t block = 0; block < blocks; ++block) {
    plan.messages.push_back({kFrameMessageSize + block * kDataMessageSize, kDataMessageSize});
  }
  plan.messages.push_back({kFrameMessageSize + blocks * kDataMessageSize, kFrameMessageSize});
  plan.crc = crc32(image.data.data(), blocks * kBlockSize);
}

/// The plan for a HEX file the loader has read into `image`, if it passes
/// the converter's checks; `loaded` is the loader's answer.
bool planFromHex(bool loaded, const FirmwareImage& image, TransferPlan& plan,
                 PlanProblem& problem) {
  if (!loaded) {
    problem.defect = PlanDefect::kHexUnreadable;
    return false;
  }
  if (!checkHexImage(image, problem)) return false;
  std::ostringstream out;
  writeSysexStream(out, image);
  const std::string stream = out.str();
  plan.kind = FileKind::kIntelHex;
  plan.stream.assign(stream.begin(), stream.end());
  plan.dataBytes = image.byteTotal;
  describeStream(image, sysexBlockCount(image.byteTotal), plan);
  return true;
}

bool planFromStream(const std::uint8_t* bytes, std::size_t size, TransferPlan& plan,
                    PlanProblem& problem) {
  FirmwareImage image(kImageCapacity);
  if (!readSysexStream(bytes, size, image, problem.sysex)) {
    problem.defect = PlanDefect::kSysexStream;
    return false;
  }
  plan.kind = FileKind::kSysexStream;
  plan.stream.assign(bytes, bytes + size);
  plan.dataBytes = image.byteTotal;
  describeStream(image, sysexBlockCount(image.byteTotal), plan);
  return true;
}

}  // namespace

bool makeTransferPlan(const std::uint8_t* bytes, std::size_t size, TransferPlan& plan,
                      PlanProblem& problem) {
  problem = PlanProblem{};
  if (size > 0 && bytes[0] == kSysexStart) return planFromStream(bytes, size, plan, problem);
  FirmwareImage image(kImageCapacity);
  const bool loaded = loadHexText(image, reinterpret_cast<const char*>(bytes), size);
  return planFromHex(loaded, image, plan, problem);
}

bool loadTransferPlan(const std::string& path, TransferPlan& plan, PlanProblem& problem) {
  problem = PlanProblem{};
  OwnedFile file(openFile(path, "rb"));
  if (!file) {
    problem.defect = PlanDefect::kCannotOpen;
    return false;
  }
  const int first = std::fgetc(file.get());
  if (first == EOF && std::ferror(file.get())) {
    problem.defect = PlanDefect::kCannotRead;
    return false;
  }
  if (first == kSysexStart) {
    // The first fault of a stream lies within its longest whole length plus
    // one byte, so a longer file need not be read to the end.
    std::vector<std::uint8_t> bytes(kMaxSysexStreamSize + 1);
    bytes[0] = kSysexStart;
    const std::size_t got = std::fread(bytes.data() + 1, 1, bytes.size() - 1, file.get());
    if (std::ferror(file.get())) {
      problem.defect = PlanDefect::kCannotRead;
      return false;
    }
    return planFromStream(bytes.data(), got + 1, plan, problem);
  }
  file.reset();
  FirmwareImage image(kImageCapacity);
  const bool loaded = loadHexFile(image, path);
  return planFromHex(loaded, image, plan, problem);
}
