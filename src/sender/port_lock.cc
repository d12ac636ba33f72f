#include "sender/port_lock.h"

#include <cstdlib>
#include <filesystem>

#include "image/crc32.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* kLockPrefix = "vorlane-send-";
constexpr const char* kLockSuffix = ".lock";
/// Characters of the port's name kept in the file name.
constexpr std::size_t kNameCharacters = 48;

bool keptInFileName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

#ifndef _WIN32
/// The folder for lock files: $XDG_RUNTIME_DIR (the user's own) or the temporary folder.
std::string lockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return runtime;
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  return error ? "/tmp" : temporary.string();
}

/// A write lock on the whole file.
struct flock wholeFileLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

/// Readable and writable by every user, so that another user's run finds the lock.
constexpr mode_t kLockFileMode = 0666;
#endif

/// What tells the port from every other on this machine: its API and name,
/// and for JACK the server, which JACK_DEFAULT_SERVER names (each server has
/// ports of its own, maybe of the same names).
std::string portKey(const MidiPortInfo& port) {
  std::string key = port.api + ":" + port.name;
  if (port.api == kJackApiName) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    key += std::string("@") + (server != nullptr && server[0] != '\0' ? server : "default");
  }
  return key;
}

}  // namespace

std::string portLockName(const MidiPortInfo& port) {
  const std::string key = portKey(port);
  std::string readable;
  for (char c : port.name) {
    if (readable.size() == kNameCharacters) break;
    readable += keptInFileName(c) ? c : '_';
  }
  const std::uint32_t crc = crc32(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  return kLockPrefix + readable + "-" + formatCrc32(crc) + kLockSuffix;
}

#ifdef _WIN32
PortLock::PortLock(const MidiPortInfo& /*port*/) {}
PortLock::~PortLock() = default;
#else
PortLock::PortLock(const MidiPortInfo& port) {
  const std::string path = lockFolder() + "/" + portLockName(port);
  // The temporary folder is everybody's: a link planted under the lock's
  // name is not followed, and only a plain file of our own is made writable
  // for others, never a file someone linked there.
  file_ =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kLockFileMode);
  if (file_ < 0) return;
  struct stat status {};
  if (fstat(file_, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(file_);
    file_ = -1;
    return;
  }
  if (status.st_uid == geteuid() && status.st_nlink == 1) {
    fchmod(file_, kLockFileMode);  // past the umask, so that another user's run finds the lock
  }
  struct flock lock = wholeFileLock();
  if (fcntl(file_, F_SETLK, &lock) == 0) {
    state_ = State::kTaken;
    return;
  }
  // Held: ask who holds it (it may just have let go).
  lock = wholeFileLock();
  if (fcntl(file_, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
    state_ = State::kHeldElsewhere;
    holder_ = lock.l_pid > 0 ? lock.l_pid : 0;
    return;
  }
  lock = wholeFileLock();
  state_ = fcntl(file_, F_SETLK, &lock) == 0 ? State::kTaken : State::kHeldElsewhere;
}

PortLock::~PortLock() {
  if (file_ >= 0) close(file_);  // lets go of the lock; the file stays for the next run
}
#endif
