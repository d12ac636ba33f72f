// One vorlane-send per port: an advisory lock on a file named after the port,
// in $XDG_RUNTIME_DIR or else the temporary folder, held while the port is in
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
                     ///< plain file; none on Windows): the lock is a help, not a gate
    kHeldElsewhere,  ///< another process holds the lock
  };

  /// Tries to take the lock for `port`.
  explicit PortLock(const MidiPortInfo& port);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  /// Where the lock stands: this process may send to the port unless
  /// another holds the lock.
  State state() const { return state_; }
  /// The process id of the process holding the lock when `state()` is
  /// kHeldElsewhere and the system names it; 0 otherwise.
  long holder() const { return holder_; }

 private:
  int file_ = -1;
  State state_ = State::kNotTaken;
  long holder_ = 0;
};

/// The name of the lock file for `port`: readable, a fixed length at most,
/// and different for different ports.
std::string portLockName(const MidiPortInfo& port);

#endif  // VORLANE_SENDER_PORT_LOCK_H_
