// The room vorlane-send leaves in an ALSA program's queue beside its own
// message: a queue filled to its last cell overflows at the next event from
// anyone, and the kernel then empties it, messages already counted as sent.
#include <gtest/gtest.h>

#include "midi/alsa_client_pool.h"

namespace {

TEST(SequencerQueueRoom, LeavesRoomForOthersBesideEachMessage) {
  const struct {
    const char* comment;
    int messageCells;
    int queueSize;
    int awaited;
  } cases[] = {
      {"a quarter of a large queue", 11, 500, 11 + 125},
      {"a quarter of a small queue", 11, 100, 11 + 25},
      {"as many again as the message, more than a quarter", 40, 100, 40 + 40},
      {"a queue too small for that: waited on until empty", 60, 100, 100},
      {"a message as large as the queue", 100, 100, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cellsToAwait(c.messageCells, c.queueSize), c.awaited) << c.comment;
  }
}

}  // namespace
