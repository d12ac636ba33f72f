// The port watch on Linux: the ALSA sequencer's announcements (a client or
// port that starts, ends or changes), read by a sequencer client of the
// watch's own, and a JACK server's port registrations (and its shutdown),
// heard by a JACK client of its own. Without either (no sequencer, no JACK
// server) it looks again at an interval.
#ifndef VORLANE_MIDI_LINUX_PORT_WATCH_H_
#define VORLANE_MIDI_LINUX_PORT_WATCH_H_

#include <memory>

#include "midi/port_watch.h"

/// Starts watching the machine's ALSA sequencer and JACK server. Prints nothing.
std::unique_ptr<PortWatch> watchLinuxPorts();

#endif  // VORLANE_MIDI_LINUX_PORT_WATCH_H_
