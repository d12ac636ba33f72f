/*
 * Wraps a program's body in a fixed entry and exit. Both forms of enterProgram() lead to
 * enterProgramWith(), which guards the standard streams, sets up the console, converts the
 * arguments, runs the body, flushes standard output and settles the status. The guard has to come
 * first, since a file opened before it could land on descriptor 0, 1 or 2.
 */
#include "platform/process_entry.h"

#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/file_names.h"

namespace {

/// Descriptors of standard input, output and error.
constexpr int kStandardDescriptors[] = {0, 1, 2};

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";

bool isOpen(int descriptor) { return _get_osfhandle(descriptor) != -1; }

int openNull(int flags) { return _open(kNullDevice, flags); }

bool moveDescriptor(int from, int to) {
  const bool moved = _dup2(from, to) == 0;
  _close(from);
  return moved;
}

#else
constexpr const char* kNullDevice = "/dev/null";

// Only EBADF means closed. After another fcntl failure the descriptor counts as open and is left
// alone.
bool isOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

int openNull(int flags) { return open(kNullDevice, flags); }

bool moveDescriptor(int from, int to) {
  // dup2 onto the same number changes nothing, so the close below would shut the descriptor just
  // opened.
  if (from == to) return true;
  const bool moved = dup2(from, to) == to;
  close(from);
  return moved;
}
#endif

}  // namespace

bool guardStandardStreams() {
  for (const int descriptor : kStandardDescriptors) {
    if (isOpen(descriptor)) continue;
    // The lowest free descriptor is usually this very one; dup2 covers the rest.
    const int opened = openNull(descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0 || !moveDescriptor(opened, descriptor)) return false;
  }
  return true;
}

#ifdef _WIN32
std::vector<std::string> programArguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int index = 0; index < argc; ++index) arguments.push_back(utf8FromWide(argv[index]));
  return arguments;
}

// GetConsoleOutputCP gives 0 when it fails, as it does without a console; the stored 0 then tells
// the destructor that there is nothing to restore.
Utf8Console::Utf8Console() {
  previousCodePage_ = GetConsoleOutputCP();
  if (previousCodePage_ != 0) SetConsoleOutputCP(CP_UTF8);
}

Utf8Console::~Utf8Console() {
  if (previousCodePage_ != 0) SetConsoleOutputCP(previousCodePage_);
}
#else
std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int index = 0; index < argc; ++index) arguments.emplace_back(argv[index]);
  return arguments;
}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;
#endif

namespace {

template <typename Char>
int enterProgramWith(int argc, Char** argv, ProgramBody body, int successStatus,
                     int failureStatus) {
  if (!guardStandardStreams()) return failureStatus;
  int status = successStatus;
  {
    const Utf8Console console;
    status = body(programArguments(argc, argv));
    // Flushed inside the block, so that buffered text reaches the console before its old code page
    // returns, and so that a failed write shows in the stream state tested below.
    std::cout.flush();
  }
  // Like coreutils: a report that could not be written is a failure too.
  if (!std::cout && status == successStatus) status = failureStatus;
  // A status other than `successStatus` passes through unchanged even when the flush failed.
  return status;
}

}  // namespace

#ifdef _WIN32
int enterProgram(int argc, wchar_t** argv, ProgramBody body, int successStatus, int failureStatus) {
  return enterProgramWith(argc, argv, body, successStatus, failureStatus);
}
#else
int enterProgram(int argc, char** argv, ProgramBody body, int successStatus, int failureStatus) {
  return enterProgramWith(argc, argv, body, successStatus, failureStatus);
}
#endif
