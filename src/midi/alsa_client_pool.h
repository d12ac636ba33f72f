// The room in another ALSA sequencer client's queue of incoming events, as
// the kernel tells it (alsa-lib tells it for a program's own client only).
// A program's queue that overflows loses everything waiting in it: the
// kernel empties it and the program's next read fails with "No space left
// on device". A sender that waits for room never makes it overflow.
#ifndef VORLANE_MIDI_ALSA_CLIENT_POOL_H_
#define VORLANE_MIDI_ALSA_CLIENT_POOL_H_

/// A client's queue of incoming events, in the sequencer's cells.
struct SequencerQueueRoom {
  /// Cells the queue holds at most; 0 for a kernel client, which has none.
  int size = 0;
  /// Cells free now.
  int free = 0;
};

/// Asks the sequencer open on `descriptor` about the queue of `client`.
/// False when the kernel does not tell (the client is gone).
bool sequencerQueueRoom(int descriptor, int client, SequencerQueueRoom& room);

#endif  // VORLANE_MIDI_ALSA_CLIENT_POOL_H_
