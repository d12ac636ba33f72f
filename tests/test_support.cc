#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "image/hex_field.h"
#include "image/hex_loader.h"
#include "sysex/sysex_stream.h"

namespace test_support {

std::string hexRecord(std::uint8_t type, std::uint16_t address, const Bytes& data,
                      HexCase letters) {
  Bytes fields = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address & 0xFF), type};
  fields.insert(fields.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t byte : fields) sum += byte;
  fields.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  std::string record = ":";
  char digits[3];
  for (std::uint8_t byte : fields) {
    std::snprintf(digits, sizeof digits, letters == HexCase::kUpper ? "%02X" : "%02x", byte);
    record += digits;
  }
  return record;
}

std::string dataRecord(std::uint16_t address, const Bytes& data, HexCase letters) {
  return hexRecord(0x00, address, data, letters);
}

namespace {

/// The two bytes of `value`, high byte first.
Bytes bigEndian(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

}  // namespace

std::string linearRecord(std::uint16_t upper, HexCase letters) {
  return hexRecord(0x04, 0, bigEndian(upper), letters);
}

std::string segmentRecord(std::uint16_t segment, HexCase letters) {
  return hexRecord(0x02, 0, bigEndian(segment), letters);
}

std::string endRecord() { return ":00000001FF"; }

Bytes countingBytes(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

std::string hexFileFor(const Bytes& data, std::size_t perRecord) {
  std::string text;
  long upper = -1;
  for (std::size_t offset = 0; offset < data.size();) {
    const long recordUpper = static_cast<long>(offset >> 16);
    if (recordUpper != upper) {
      upper = recordUpper;
      text += linearRecord(static_cast<std::uint16_t>(upper)) + "\n";
    }
    // A record never crosses a 64 KiB boundary.
    const std::size_t toBoundary = 0x10000 - (offset & 0xFFFF);
    const std::size_t count = std::min({perRecord, data.size() - offset, toBoundary});
    text += dataRecord(static_cast<std::uint16_t>(offset & 0xFFFF),
                       Bytes(data.begin() + offset, data.begin() + offset + count)) +
            "\n";
    offset += count;
  }
  return text + endRecord() + "\n";
}

namespace {

const std::string kSysexFrame = "\xF0\x7D\x03\x03\x7F\x7F\x7F";
const std::string kSysexFrameMessage = kSysexFrame + "\xF7";
constexpr std::size_t kSysexBlockBytes = 256;
constexpr std::size_t kSysexDataMessageSize = 8 + 2 * kSysexBlockBytes;

/// Appends the block that the data message at `message` carries to `image`.
bool decodeDataMessage(const char* message, Bytes& image) {
  if (std::string_view(message, kSysexFrame.size()) != kSysexFrame) return false;
  if (message[kSysexDataMessageSize - 1] != '\xF7') return false;
  const auto* payload = reinterpret_cast<const std::uint8_t*>(message + kSysexFrame.size());
  for (std::size_t i = 0; i < kSysexBlockBytes; ++i) {
    const std::uint8_t low = payload[2 * i];
    const std::uint8_t high = payload[2 * i + 1];
    if (low > 0x0F || high > 0x0F) return false;
    image.push_back(static_cast<std::uint8_t>(low | high << 4));
  }
  return true;
}

}  // namespace

FirmwareImage imageWith(const Bytes& firmware) {
  FirmwareImage image(kImageCapacity);
  std::copy(firmware.begin(), firmware.end(), image.data.begin());
  image.byteTotal = static_cast<std::uint32_t>(firmware.size());
  image.lowestAddress = 0;
  return image;
}

std::string sysexFileFor(const Bytes& firmware) {
  std::ostringstream out;
  writeSysexStream(out, imageWith(firmware));
  return out.str();
}

bool decodeSysexStream(std::string_view stream, Bytes& image) {
  const std::size_t frames = 2 * kSysexFrameMessage.size();
  if (stream.size() < frames || (stream.size() - frames) % kSysexDataMessageSize != 0) return false;
  if (stream.compare(0, kSysexFrameMessage.size(), kSysexFrameMessage) != 0) return false;
  const std::size_t endMessage = stream.size() - kSysexFrameMessage.size();
  if (stream.compare(endMessage, kSysexFrameMessage.size(), kSysexFrameMessage) != 0) return false;
  image.clear();
  for (std::size_t at = kSysexFrameMessage.size(); at < endMessage; at += kSysexDataMessageSize) {
    if (!decodeDataMessage(stream.data() + at, image)) return false;
  }
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool pathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
             std::filesystem::file_type::not_found &&
         !error;
}

TempDir::TempDir() {
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("vorlane-test-" + std::to_string(seed()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::vector<Bytes> messagesOf(const Bytes& stream) {
  constexpr std::uint8_t kMessageEnd = 0xF7;
  std::vector<Bytes> messages(1);
  for (std::uint8_t byte : stream) {
    messages.back().push_back(byte);
    if (byte == kMessageEnd) messages.emplace_back();
  }
  // Bytes after the last 0xF7 stay as a message of their own, to be seen.
  if (messages.back().empty()) messages.pop_back();
  return messages;
}

std::string withLfLineEnds(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') result += text[i];
  }
  return result;
}

std::string wineExe(const char* variable) {
  const char* path = std::getenv(variable);
  return path == nullptr ? "" : path;
}

void mendChecksums(std::string& text) {
  for (std::size_t start = text.find(':'); start != std::string::npos;
       start = text.find(':', start + 1)) {
    std::uint32_t count = 0;
    if (start + 3 > text.size() ||
        !parseHexField(std::string_view(text).substr(start + 1, 2), count)) {
      continue;
    }
    const std::size_t checksumAt = start + kEmptyRecordChars - 2 + 2 * count;
    if (checksumAt + 2 > text.size()) continue;
    std::uint32_t sum = 0;
    bool digits = true;
    for (std::size_t at = start + 1; at < checksumAt && digits; at += 2) {
      std::uint32_t byte = 0;
      digits = parseHexField(std::string_view(text).substr(at, 2), byte);
      sum += byte;
    }
    if (!digits) continue;
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    text.replace(checksumAt, 2, checksum);
  }
}

}  // namespace test_support
