// The firmware as the bootloader's flash will hold it: one flat byte image
// indexed by absolute address, erased (0xFF) wherever no data record wrote,
// plus the two figures the converter checks after loading an Intel HEX file
// (the loader, hex_loader.h, fills it; the image knows no file format).
#ifndef VORLANE_IMAGE_FIRMWARE_IMAGE_H_
#define VORLANE_IMAGE_FIRMWARE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

/// Size of the image the converter works with: 256 KiB of flash.
constexpr std::uint32_t kImageCapacity = 0x40000;

/// Largest amount of data the bootloader accepts; the flash above it is its own.
constexpr std::uint32_t kMaxDataSize = 0x3E000;

/// Value of every byte of erased flash, and of every byte no record wrote.
constexpr std::uint8_t kErasedByte = 0xFF;

/// What the bootloader makes of a successfully loaded image, judged in this
/// order: data at all, at most kMaxDataSize bytes, starting at address 0.
enum class BootloaderFit { kFits, kEmpty, kTooBig, kNotFromZero };

struct FirmwareImage;

/// Judges a successfully loaded `image` against what the bootloader takes.
BootloaderFit bootloaderFit(const FirmwareImage& image);

struct FirmwareImage {
  /// Creates an image of `capacity` bytes, every one `kErasedByte`.
  explicit FirmwareImage(std::uint32_t capacity);

  /// The image; element a is the byte at absolute address a.
  std::vector<std::uint8_t> data;
  /// One past the highest address a data record stored a byte at; 0 if none.
  std::uint32_t byteTotal = 0;
  /// Lowest start address of any data record; `capacity()` if there was none.
  std::uint32_t lowestAddress = 0;

  /// Length of `data` in bytes: the capacity the image was made with.
  std::uint32_t capacity() const { return static_cast<std::uint32_t>(data.size()); }
};

#endif  // VORLANE_IMAGE_FIRMWARE_IMAGE_H_
