// File names as the program holds them: UTF-8 text on every system. On
// Windows they reach the file system through its wide-character calls, so a
// name outside the ANSI code page opens exactly that file and no look-alike,
// and the UTF-16 text Windows hands over (arguments, device names) is turned
// into UTF-8.
#ifndef VORLANE_PLATFORM_FILE_NAMES_H_
#define VORLANE_PLATFORM_FILE_NAMES_H_

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

/// The path named by the UTF-8 text `name` (bytes unchanged on Linux).
std::filesystem::path pathFromUtf8(const std::string& name);

/// Opens the file named by the UTF-8 text `name` as std::fopen opens it with
/// `mode` ("rb", "wb", ...); null if it cannot be opened.
std::FILE* openFile(const std::string& name, const char* mode);

/// Closes a file `openFile` opened.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

/// A file `openFile` opened, closed when it goes.
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

#ifdef _WIN32
/// The UTF-16 text `wide` as UTF-8; empty for an empty or invalid text.
std::string utf8FromWide(const wchar_t* wide);
#endif

#endif  // VORLANE_PLATFORM_FILE_NAMES_H_
