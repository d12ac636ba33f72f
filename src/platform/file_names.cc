#include "platform/file_names.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#endif

std::filesystem::path pathFromUtf8(const std::string& name) {
  // u8path decodes UTF-8 into the wide names Windows takes; on Linux it
  // keeps the bytes as they are.
  return std::filesystem::u8path(name);
}

std::FILE* openFile(const std::string& name, const char* mode) {
#ifdef _WIN32
  std::wstring wideMode;
  for (const char* c = mode; *c != '\0'; ++c) wideMode += static_cast<wchar_t>(*c);
  return _wfopen(pathFromUtf8(name).c_str(), wideMode.c_str());
#else
  return std::fopen(name.c_str(), mode);
#endif
}

#ifdef _WIN32
std::string utf8FromWide(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size - 1));  // without the closing NUL
  return text;
}
#endif
