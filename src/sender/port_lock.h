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
  /// Takes the lock for `port`. When another process holds it, locked() is
  /// false and holder() names that process. When no lock file can be made
  /// (no writable folder), the port counts as locked: the lock is a help, not a gate.
  explicit PortLock(const MidiPortInfo& port);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  /// Whether this process may send to the port.
  bool locked() const { return holder_ == 0; }
  /// The process id of the vorlane-send that holds the lock, 0 when none does.
  long holder() const { return holder_; }

 private:
  int file_ = -1;
  long holder_ = 0;
};

/// The name of the lock file for `port`: readable, a fixed length at most,
/// and different for different ports.
std::string portLockName(const MidiPortInfo& port);

#endif  // VORLANE_SENDER_PORT_LOCK_H_
