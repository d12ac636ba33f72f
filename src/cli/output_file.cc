#include "cli/output_file.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "cli/run_converter.h"
#include "platform/file_names.h"
#include "sysex/sysex_stream.h"

namespace {

/// Size of the output file's write buffer: a SysEx stream goes out in a few
/// large writes rather than one per message.
constexpr std::size_t kWriteBufferSize = 64 * 1024;

/// Removes what a failed write left at `path`, but only a regular file:
/// a device, a FIFO or a symlink the user set up stays as it is.
void removePartialFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::symlink_status(pathFromUtf8(path), error).type() ==
      std::filesystem::file_type::regular) {
    std::filesystem::remove(pathFromUtf8(path), error);
  }
}

}  // namespace

void writeRawImage(std::ostream& out, const FirmwareImage& image) {
  if (image.byteTotal > image.data.size()) {
    out.setstate(std::ios::failbit);
    return;
  }
  out.write(reinterpret_cast<const char*>(image.data.data()), image.byteTotal);
}

bool writeOutputFile(const FirmwareImage& image, const std::string& inputPath, bool rawOutput,
                     std::ostream& console) {
  const std::string outputPath = outputPathFor(inputPath, rawOutput);
  console << "\n*** Output file: \"" << outputPath << "\". The file will be overwritten.\n";

  // Left uninitialised: a raw image is written past it and never touches it.
  const std::unique_ptr<char[]> buffer(new char[kWriteBufferSize]);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kWriteBufferSize));
  out.open(pathFromUtf8(outputPath), std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    console << "Error: could not open the output file.\n";
    return false;
  }
  console << "Writing... ";
  if (rawOutput) {
    writeRawImage(out, image);
  } else {
    writeSysexStream(out, image);
  }
  // Judged after the close: bytes still buffered can fail only then.
  out.close();
  if (out.fail()) {
    removePartialFile(outputPath);
    console << "\nError: some error occured while writing the output file.\n";
    return false;
  }
  console << "Done.\n";
  return true;
}
