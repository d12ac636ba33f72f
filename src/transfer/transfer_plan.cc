#include "transfer/transfer_plan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>

#include "image/crc32.h"
#include "image/firmware_image.h"
#include "image/hex_fault_finder.h"
#include "platform/file_names.h"
#include "sysex/sysex_stream.h"

namespace {

/// Fills the plan's messages and figures for a stream of `blocks` data
/// messages carrying the first blocks of its image.
void describeStream(std::size_t blocks, TransferPlan& plan) {
  plan.blockCount = blocks;
  plan.messages.clear();
  plan.messages.push_back({0, kFrameMessageSize});
  for (std::size_t block = 0; block < blocks; ++block) {
    plan.messages.push_back({kFrameMessageSize + block * kDataMessageSize, kDataMessageSize});
  }
  plan.messages.push_back({kFrameMessageSize + blocks * kDataMessageSize, kFrameMessageSize});
  plan.crc = crc32(plan.image.data.data(), blocks * kBlockSize);
}

/// The plan for a HEX file the loader has read into `image`, if it passes
/// the converter's checks; `loaded` is the loader's answer, `fault` why it
/// failed.
bool planFromHex(bool loaded, const LoadFault& fault, FirmwareImage&& image, TransferPlan& plan,
                 PlanProblem& problem) {
  problem = hexProblem(loaded, fault, image);
  if (problem.defect != PlanDefect::kNone) return false;
  std::ostringstream out;
  writeSysexStream(out, image);
  const std::string stream = out.str();
  plan.kind = FileKind::kIntelHex;
  plan.stream.assign(stream.begin(), stream.end());
  plan.image = std::move(image);
  describeStream(sysexBlockCount(plan.image.byteTotal), plan);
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
  plan.image = std::move(image);
  describeStream(sysexBlockCount(plan.image.byteTotal), plan);
  return true;
}

}  // namespace

PlanProblem hexProblem(bool loaded, const LoadFault& fault, const FirmwareImage& image) {
  PlanProblem problem;
  // The loader's fault, or the converter's checks of the image, in its order.
  problem.fault = loaded ? bootloaderFitFault(image) : fault;
  if (problem.fault.kind != LoadFaultKind::kNone) problem.defect = PlanDefect::kHex;
  return problem;
}

bool nameEndsIn(const std::string& name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = std::string_view(name).substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

FileKind fileKindOf(const std::uint8_t* bytes, std::size_t size) {
  // An empty file is told as an empty stream: "the file is empty".
  return size == 0 || bytes[0] == kSysexStart ? FileKind::kSysexStream : FileKind::kIntelHex;
}

bool makeImagePlan(const FirmwareImage& image, TransferPlan& plan, PlanProblem& problem) {
  problem = PlanProblem{};
  return planFromHex(true, LoadFault{}, FirmwareImage(image), plan, problem);
}

bool makeTransferPlan(const std::uint8_t* bytes, std::size_t size, TransferPlan& plan,
                      PlanProblem& problem) {
  problem = PlanProblem{};
  if (fileKindOf(bytes, size) == FileKind::kSysexStream) {
    return planFromStream(bytes, size, plan, problem);
  }
  FirmwareImage image(kImageCapacity);
  LoadFault fault;
  const bool loaded = loadHexText(image, reinterpret_cast<const char*>(bytes), size, fault);
  return planFromHex(loaded, fault, std::move(image), plan, problem);
}

bool loadTransferPlan(const std::string& path, TransferPlan& plan, PlanProblem& problem) {
  problem = PlanProblem{};
  errno = 0;
  OwnedFile file(openFile(path, "rb"));
  if (!file) {
    problem.defect = PlanDefect::kCannotOpen;
    problem.systemError = errno;
    return false;
  }
  const int first = std::fgetc(file.get());
  if (first == EOF && std::ferror(file.get())) {
    problem.defect = PlanDefect::kCannotRead;
    problem.systemError = errno;
    return false;
  }
  // An empty file is told as empty, unless its name makes it Intel HEX,
  // which the loader then refuses as the converter does.
  if (first == EOF && !nameEndsIn(path, ".hex")) return planFromStream(nullptr, 0, plan, problem);
  const std::uint8_t firstByte = static_cast<std::uint8_t>(first);
  if (first != EOF && fileKindOf(&firstByte, 1) == FileKind::kSysexStream) {
    // A longer file need not be read to the end.
    std::vector<std::uint8_t> bytes(kSysexJudgedBytes);
    bytes[0] = firstByte;
    const std::size_t got = std::fread(bytes.data() + 1, 1, bytes.size() - 1, file.get());
    if (std::ferror(file.get())) {
      problem.defect = PlanDefect::kCannotRead;
      problem.systemError = errno;
      return false;
    }
    return planFromStream(bytes.data(), got + 1, plan, problem);
  }
  file.reset();
  FirmwareImage image(kImageCapacity);
  LoadFault fault;
  const bool loaded = loadHexFile(image, path, fault);
  return planFromHex(loaded, fault, std::move(image), plan, problem);
}
