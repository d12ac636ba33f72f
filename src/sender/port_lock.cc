#include "sender/port_lock.h"

#include "image/crc32.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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
/// The system's folder for lock files, and the one every system has.
constexpr const char* kLockFolder = "/run/lock";
constexpr const char* kTemporaryFolder = "/tmp";
/// A folder every user may make files in, each removable by its owner only.
constexpr mode_t kSharedFolderMode = S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
/// Readable by every user: a lock (flock) needs the file open for reading only.
constexpr mode_t kLockFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
/// Tries at finding or making the file, each lost to another process that
/// made it at the same moment.
constexpr int kOpenTries = 3;
/// Where the kernel lists the locks held, with their processes.
constexpr const char* kLocksTable = "/proc/locks";

/// Opens the lock file at `path` if it is there: for reading, never through
/// a symbolic link and without waiting on a pipe that someone put under its
/// name (a folder everybody may write to; the caller takes a plain file
/// only), and without O_CREAT, which the kernel refuses for another user's
/// file in such a folder (fs.protected_regular).
int openExisting(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
}

/// Makes the lock file at `path`, readable by every user whatever the umask,
/// and opens it for reading; -1 when it cannot, with errno EEXIST when
/// something is there already. The file is made under a name of its own and
/// linked to `path` once its mode is right, so that nobody finds it half made.
int makeNew(const std::string& path) {
  std::string draft = path + ".XXXXXX";
  const int file = mkostemp(draft.data(), O_CLOEXEC);
  if (file < 0) return -1;
  const bool linked = fchmod(file, kLockFileMode) == 0 && link(draft.c_str(), path.c_str()) == 0;
  const int linkError = errno;
  unlink(draft.c_str());
  if (linked) return file;
  close(file);
  errno = linkError;
  return -1;
}

/// The process the kernel lists as holding a lock on the file `status`
/// describes; 0 when it names none.
long lockHolder(const struct stat& status) {
  std::ifstream table(kLocksTable);
  std::ostringstream wanted;
  wanted << std::hex;
  wanted.width(2);
  wanted.fill('0');
  wanted << major(status.st_dev) << ':';
  wanted.width(2);
  wanted << minor(status.st_dev) << ':' << std::dec << status.st_ino;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has
  // "->" after its number.
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long process = 0;
    if (fields >> number >> kind >> mode >> access >> process >> file && kind == "FLOCK" &&
        file == wanted.str()) {
      return process;
    }
  }
  return 0;
}
#endif

}  // namespace

std::string portLockName(const MidiPortInfo& port) {
  const std::string identity = port.identity();
  std::string readable;
  for (char c : port.name) {
    if (readable.size() == kNameCharacters) break;
    readable += keptInFileName(c) ? c : '_';
  }
  const std::uint32_t crc =
      crc32(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size());
  return kLockPrefix + readable + "-" + formatCrc32(crc) + kLockSuffix;
}

#ifdef _WIN32
std::string portLockFolder() { return ""; }
PortLock::PortLock(const MidiPortInfo& /*port*/, const std::string& /*folder*/)
    : state_(State::kNotNeeded) {}
PortLock::~PortLock() = default;
#else
std::string portLockFolder() {
  struct stat status {};
  const bool shared = stat(kLockFolder, &status) == 0 && S_ISDIR(status.st_mode) &&
                      (status.st_mode & kSharedFolderMode) == kSharedFolderMode;
  return shared ? kLockFolder : kTemporaryFolder;
}

PortLock::PortLock(const MidiPortInfo& port, const std::string& folder) {
  whyNot_ = take(folder + "/" + portLockName(port));
  if (!whyNot_.empty() && file_ >= 0) {
    close(file_);
    file_ = -1;
  }
}

std::string PortLock::take(const std::string& path) {
  for (int i = 0; i < kOpenTries && file_ < 0; ++i) {
    file_ = openExisting(path);
    if (file_ < 0 && errno == ENOENT) file_ = makeNew(path);
    if (file_ < 0 && errno == ELOOP) return path + " is a symbolic link";
    if (file_ < 0 && errno != EEXIST) return path + ": " + std::strerror(errno);
  }
  if (file_ < 0) return path + " keeps being made and removed by another process";
  struct stat status {};
  if (fstat(file_, &status) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return path + " is not a plain file";
  if (flock(file_, LOCK_EX | LOCK_NB) == 0) {
    state_ = State::kTaken;
    return "";
  }
  // The lock is a help, not a gate.
  if (errno != EWOULDBLOCK) return path + ": " + std::strerror(errno);
  // Held: ask who holds it (it may just have let go).
  holder_ = lockHolder(status);
  state_ = holder_ == 0 && flock(file_, LOCK_EX | LOCK_NB) == 0 ? State::kTaken
                                                                : State::kHeldElsewhere;
  return "";
}

PortLock::~PortLock() {
  if (file_ >= 0) close(file_);  // lets go of the lock; the file stays for the next run
}
#endif
