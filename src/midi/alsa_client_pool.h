// The room in another ALSA sequencer client's queue of incoming events, as
// the kernel tells it (alsa-lib tells it for a program's own client only).
// A program's queue that overflows loses everything waiting in it: the
// kernel empties it and the program's next read fails with "No space left
// on device". A sender that waits for room never makes it overflow, and
// one that leaves room beside its own message never makes it overflow for
// others either: every event for that client, from anyone (an announcement,
// a keyboard's active sensing), waits in the same queue.
#ifndef VORLANE_MIDI_ALSA_CLIENT_POOL_H_
#define VORLANE_MIDI_ALSA_CLIENT_POOL_H_

#include <algorithm>

/// A client's queue of incoming events, in the sequencer's cells.
struct SequencerQueueRoom {
  /// Cells the queue holds at most; 0 for a kernel client, which has none.
  int size = 0;
  /// Cells free now.
  int free = 0;
};

/// Of a queue's cells, the share kept free for others' events beside a
/// message: a quarter.
constexpr int kOthersShareDivisor = 4;

/// The free cells to wait for before sending a message of `messageCells`
/// into a queue of `queueSize` cells: the message's own, and as many again or
/// a quarter of the queue, whichever is more, left for others' events. At
/// most the whole queue: a queue too small for that is waited on until empty.
constexpr int cellsToAwait(int messageCells, int queueSize) {
  const int othersRoom = std::max(messageCells, queueSize / kOthersShareDivisor);
  return std::min(messageCells + othersRoom, queueSize);
}

/// Asks the sequencer open on `descriptor` about the queue of `client`.
/// False when the kernel does not tell (the client is gone).
bool sequencerQueueRoom(int descriptor, int client, SequencerQueueRoom& room);

#endif  // VORLANE_MIDI_ALSA_CLIENT_POOL_H_
