// Helpers shared by the tests: an Intel HEX record writer, temporary
// folders and whole-file reads and writes.
#ifndef VORLANE_TESTS_TEST_SUPPORT_H_
#define VORLANE_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/firmware_image.h"

namespace test_support {

/// The converter's usage text after the invocation name, as it is printed.
inline const std::string kUsageAfterName =
    " [-r] <firmware.hex>\n"
    "  A file with appended .syx extension will be generated.\n"
    "  If the -r parameter is specified, a raw binary file (with .raw appended to the name) will "
    "be generated instead.\n"
    "  If the file exist, it will be overwritten without confirmation.\n"
    "This tool is specifically made to work with the morvik2.1 bootloader. It is NOT an universal "
    "hex to sysex converter.\n";

using Bytes = std::vector<std::uint8_t>;

/// Letter case of the hex digits A-F in a written record.
enum class HexCase { kUpper, kLower };

/// Writes the checksum every ':' record in `text` needs, wherever its count
/// and the fields after it are hex digits and the text is long enough (the
/// fuzz targets' way to reach the checks behind the checksum).
void mendChecksums(std::string& text);

/// One Intel HEX record of `type` at `address` carrying `data`, with a
/// correct checksum, in `letters` case and without a line end.
std::string hexRecord(std::uint8_t type, std::uint16_t address, const Bytes& data,
                      HexCase letters = HexCase::kUpper);
/// A data record (type 00).
std::string dataRecord(std::uint16_t address, const Bytes& data, HexCase letters = HexCase::kUpper);
/// An extended linear address record (type 04) for the upper 16 bits `upper`.
std::string linearRecord(std::uint16_t upper, HexCase letters = HexCase::kUpper);
/// An extended segment address record (type 02) for segment `segment`.
std::string segmentRecord(std::uint16_t segment, HexCase letters = HexCase::kUpper);
/// The end-of-file record ":00000001FF".
std::string endRecord();

/// `count` bytes counting up from `first` (wrapping at 256).
Bytes countingBytes(std::size_t count, std::uint8_t first = 0);

/// Data records of up to `perRecord` bytes holding `data` from address 0
/// (type-04 records wherever the upper 16 bits change), then the end record.
std::string hexFileFor(const Bytes& data, std::size_t perRecord = 16);

/// An image holding `firmware` from address 0 and erased flash after it, with
/// the figures a load of that firmware leaves.
FirmwareImage imageWith(const Bytes& firmware);

/// The .syx file the converter writes for `firmware` at address 0.
std::string sysexFileFor(const Bytes& firmware);

/// The messages of a SysEx stream, cut after each 0xF7; bytes after the
/// last 0xF7 are one more message.
std::vector<Bytes> messagesOf(const Bytes& stream);

/// Reads a SysEx stream back as the bootloader takes it: a start message,
/// whole data messages of low-nybble-first payload, an end message, nothing
/// else. Puts the image bytes carried into `image`; false on any other byte.
bool decodeSysexStream(std::string_view stream, Bytes& image);

/// The whole content of the file at `path`, or an empty string.
std::string readFile(const std::string& path);
/// Writes `content` to the file at `path`, replacing it.
void writeFile(const std::string& path, const std::string& content);
/// True when something (file, folder, link) exists at `path`.
bool pathExists(const std::string& path);

/// `text` with every "\r\n" turned into "\n": console text from Windows.
std::string withLfLineEnds(const std::string& text);

/// The Windows build the environment variable `variable` names, to be run
/// under Wine; empty when it names none, for the native build.
std::string wineExe(const char* variable);

/// A fresh empty folder, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// `name` inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test_support

#endif  // VORLANE_TESTS_TEST_SUPPORT_H_
