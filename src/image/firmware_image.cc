#include "image/firmware_image.h"

#include <cstdio>
#include <memory>

#include "image/hex_loader.h"
#include "platform/file_names.h"

namespace {

/// Size of the pieces the file is read in; memory does not grow with the file.
constexpr std::size_t kReadChunkSize = 64 * 1024;

}  // namespace

BootloaderFit bootloaderFit(const FirmwareImage& image) {
  if (image.byteTotal == 0) return BootloaderFit::kEmpty;
  if (image.byteTotal > kMaxDataSize) return BootloaderFit::kTooBig;
  if (image.lowestAddress != 0) return BootloaderFit::kNotFromZero;
  return BootloaderFit::kFits;
}

FirmwareImage::FirmwareImage(std::uint32_t capacity)
    : data(capacity, kErasedByte), lowestAddress(capacity) {}

bool FirmwareImage::loadHexFile(const std::string& path) {
  HexLoader loader(*this);
  // Binary mode: the text is taken byte for byte on every platform, so a
  // 0x1A byte or a CR LF pair means the same everywhere.
  OwnedFile file(openFile(path, "rb"));
  if (!file) return false;
  std::unique_ptr<char[]> chunk(new char[kReadChunkSize]);
  while (!loader.finished()) {
    const std::size_t got = std::fread(chunk.get(), 1, kReadChunkSize, file.get());
    if (got == 0) break;
    if (!loader.feed(chunk.get(), got)) return false;
  }
  // A read error ends the input like the end of the file does.
  return loader.finished();
}

bool FirmwareImage::loadHexText(const char* text, std::size_t length) {
  HexLoader loader(*this);
  loader.feed(text, length);
  return loader.finished();
}
