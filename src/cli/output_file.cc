#include "cli/output_file.h"

#include <filesystem>
#include <system_error>

#include "platform/file_names.h"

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

// Left uninitialised: a raw image is written past it and never touches it.
OutputFile::OutputFile() : buffer_(new char[kWriteBufferSize]) {}

std::ostream* OutputFile::open(const std::string& outputName) {
  path_ = outputName;
  out_.rdbuf()->pubsetbuf(buffer_.get(), static_cast<std::streamsize>(kWriteBufferSize));
  out_.open(pathFromUtf8(path_), std::ios::binary | std::ios::trunc);
  return out_.is_open() ? &out_ : nullptr;
}

bool OutputFile::close() {
  out_.close();
  if (out_.fail()) {
    removePartialFile(path_);
    return false;
  }
  return true;
}
