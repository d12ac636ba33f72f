#include "sysex/sysex_stream.h"

#include <algorithm>

namespace {

using DataMessage = std::array<char, kDataMessageSize>;
using FrameMessage = std::array<char, kFrameMessageSize>;

/// Writes 0xF0 and the header at `out`; returns where the payload goes.
char* putFrameStart(char* out) {
  *out++ = static_cast<char>(kSysexStart);
  return std::copy(kSysexHeader.begin(), kSysexHeader.end(), out);
}

FrameMessage makeFrameMessage() {
  FrameMessage message{};
  *putFrameStart(message.data()) = static_cast<char>(kSysexEnd);
  return message;
}

/// Splits each byte of `block` into two payload bytes, low nybble first.
void putPayload(const std::uint8_t* block, char* payload) {
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    payload[2 * i] = static_cast<char>(block[i] & kLowNybble);
    payload[2 * i + 1] = static_cast<char>(block[i] >> kNybbleBits);
  }
}

}  // namespace

void writeSysexStream(std::ostream& out, const FirmwareImage& image) {
  const std::size_t blocks = sysexBlockCount(image.byteTotal);
  if (blocks * kBlockSize > image.data.size()) {
    out.setstate(std::ios::failbit);  // the last block would lie outside the image
    return;
  }
  const FrameMessage frame = makeFrameMessage();
  out.write(frame.data(), frame.size());

  // One message buffer reused for every block; only its payload changes.
  DataMessage message{};
  char* const payload = putFrameStart(message.data());
  message.back() = static_cast<char>(kSysexEnd);
  for (std::size_t block = 0; block < blocks; ++block) {
    putPayload(image.data.data() + block * kBlockSize, payload);
    out.write(message.data(), message.size());
  }
  out.write(frame.data(), frame.size());
}
