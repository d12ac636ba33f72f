// The bootloader's SysEx stream: the byte format the morvik2.1 bootloader
// receives, a start message, one data message per 256-byte block of the
// image, and an end message, all framed as MIDI System Exclusive messages.
#ifndef VORLANE_SYSEX_SYSEX_STREAM_H_
#define VORLANE_SYSEX_SYSEX_STREAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "image/firmware_image.h"

/// Status byte that opens a System Exclusive message.
constexpr std::uint8_t kSysexStart = 0xF0;
/// Status byte that closes a System Exclusive message.
constexpr std::uint8_t kSysexEnd = 0xF7;
/// Header of every message: the non-commercial identifier 0x7D, then five fixed bytes.
constexpr std::array<std::uint8_t, 6> kSysexHeader = {0x7D, 0x03, 0x03, 0x7F, 0x7F, 0x7F};
/// Image bytes carried by one data message.
constexpr std::size_t kBlockSize = 256;
/// Payload bytes of one data message: each image byte becomes two nybbles.
constexpr std::size_t kPayloadSize = 2 * kBlockSize;
/// The bits of an image byte one payload byte carries, and so the largest payload byte.
constexpr std::uint8_t kLowNybble = 0x0F;
/// Shift that brings an image byte's high nybble into a payload byte.
constexpr unsigned kNybbleBits = 4;
/// Length of the start and of the end message.
constexpr std::size_t kFrameMessageSize = 1 + kSysexHeader.size() + 1;
/// Length of one data message.
constexpr std::size_t kDataMessageSize = kFrameMessageSize + kPayloadSize;

/// Number of data messages for an image of `byteTotal` bytes.
constexpr std::size_t sysexBlockCount(std::uint32_t byteTotal) {
  return (byteTotal + kBlockSize - 1) / kBlockSize;
}

/// Length in bytes of the whole stream for an image of `byteTotal` bytes.
constexpr std::size_t sysexStreamSize(std::uint32_t byteTotal) {
  return 2 * kFrameMessageSize + kDataMessageSize * sysexBlockCount(byteTotal);
}

/// Writes the whole stream for `image` (its first `byteTotal` bytes, the last
/// block filled up from the image) to `out`. The caller checks `out`'s state.
/// Sets `out`'s failbit, writing nothing, if a block would lie outside the image.
void writeSysexStream(std::ostream& out, const FirmwareImage& image);

#endif  // VORLANE_SYSEX_SYSEX_STREAM_H_
