/*
 * Creates an erased image and judges a loaded one.
 */
#include "image/firmware_image.h"

BootloaderFit bootloaderFit(const FirmwareImage& image) {
  // Must come first: an untouched image's lowestAddress is its capacity, not 0.
  if (image.byteTotal == 0) return BootloaderFit::kEmpty;
  if (image.byteTotal > kMaxDataSize) return BootloaderFit::kTooBig;
  if (image.lowestAddress != 0) return BootloaderFit::kNotFromZero;
  return BootloaderFit::kFits;
}

FirmwareImage::FirmwareImage(std::uint32_t capacity)
    : data(capacity, kErasedByte), lowestAddress(capacity) {}
