// File names as the program holds them: UTF-8 text on every system. On
// Windows they reach the file system through its wide-character calls, so a
// name outside the ANSI code page opens exactly that file and no look-alike.
#ifndef VORLANE_PLATFORM_FILE_NAMES_H_
#define VORLANE_PLATFORM_FILE_NAMES_H_

#include <cstdio>
#include <filesystem>
#include <string>

/// The path named by the UTF-8 text `name` (bytes unchanged on Linux).
std::filesystem::path pathFromUtf8(const std::string& name);

/// Opens the file named by the UTF-8 text `name` as std::fopen opens it with
/// `mode` ("rb", "wb", ...); null if it cannot be opened.
std::FILE* openFile(const std::string& name, const char* mode);

#endif  // VORLANE_PLATFORM_FILE_NAMES_H_
