// Reading a file in pieces of one size, so that memory does not grow with
// the file: the HEX loader reads a firmware so, and the fault finder reads
// it again so up to where the loader stopped.
#ifndef VORLANE_IMAGE_FILE_PIECES_H_
#define VORLANE_IMAGE_FILE_PIECES_H_

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/file_names.h"

/// Size of the pieces a file is read in.
constexpr std::size_t kReadChunkSize = 64 * 1024;

/// How reading a file in pieces ended.
enum class PiecesEnd {
  kCannotOpen,   ///< the file could not be opened
  kReadFailed,   ///< reading it failed before its end
  kEnded,        ///< every piece was handed over, to the file's end
  kFeedStopped,  ///< the feed asked for no more
};

/// Opens the file at `path` in binary mode (the text taken byte for byte on
/// every platform) and hands it to `feed(const char* piece, std::size_t
/// length)` piece by piece, until the file ends or `feed` returns false.
template <typename Feed>
PiecesEnd readFileInPieces(const std::string& path, Feed feed) {
  OwnedFile file(openFile(path, "rb"));
  if (!file) return PiecesEnd::kCannotOpen;
  std::unique_ptr<char[]> piece(new char[kReadChunkSize]);
  while (true) {
    const std::size_t got = std::fread(piece.get(), 1, kReadChunkSize, file.get());
    if (got == 0) break;
    if (!feed(piece.get(), got)) return PiecesEnd::kFeedStopped;
  }
  return std::ferror(file.get()) ? PiecesEnd::kReadFailed : PiecesEnd::kEnded;
}

#endif  // VORLANE_IMAGE_FILE_PIECES_H_
