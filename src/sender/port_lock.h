// One vorlane-send per port, whoever runs it: an advisory lock on a file
// named after the port's identity, in a folder every user and root share
// (/run/lock where it is everybody's, else /tmp), held while the port is in
// use and released by the system when the process ends, however it ends. On
// Windows a port is exclusive already, so no lock is taken there.
#ifndef VORLANE_SENDER_PORT_LOCK_H_
#define VORLANE_SENDER_PORT_LOCK_H_

#include <string>

#include "midi/midi_output.h"

class PortLock {
 public:
  /// Where the lock stands once the constructor has tried to take it.
  enum class State {
    kTaken,          ///< this process holds the lock
    kNotTaken,       ///< no lock file could be made or used (no writable folder, not a
                     ///< plain file, a file this user may not read): the lock is a
                     ///< help, not a gate; whyNot() tells why
    kHeldElsewhere,  ///< another process holds the lock
    kNotNeeded,      ///< the system keeps a port to one program already (Windows)
  };

  /// Tries to take the lock for `port`, in `folder` (see portLockFolder()).
  PortLock(const MidiPortInfo& port, const std::string& folder);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  /// Where the lock stands: this process may send to the port unless
  /// another holds the lock.
  State state() const { return state_; }
  /// The process id of the process holding the lock when `state()` is
  /// kHeldElsewhere and the system names it; 0 otherwise.
  long holder() const { return holder_; }
  /// When `state()` is kNotTaken, why: the lock file's path and what is
  /// wrong with it ("/run/lock/vorlane-send-...lock is a symbolic link").
  const std::string& whyNot() const { return whyNot_; }

 private:
  /// Takes the lock on the file at `path`, setting the state; returns why
  /// it cannot be taken, empty when it was taken or another holds it.
  std::string take(const std::string& path);

  int file_ = -1;
  State state_ = State::kNotTaken;
  long holder_ = 0;
  std::string whyNot_;
};

/// The folder every user's vorlane-send, root's included, keeps its locks in
/// on this machine: /run/lock where it is a sticky folder every user may
/// write to (Debian), else /tmp. Chosen by the folders alone, never by the
/// environment, so that every user chooses the same. Empty on Windows.
std::string portLockFolder();

/// The name of the lock file for `port`: readable, a fixed length at most,
/// and different for ports of different identities (MidiPortInfo::identity).
std::string portLockName(const MidiPortInfo& port);

#endif  // VORLANE_SENDER_PORT_LOCK_H_
