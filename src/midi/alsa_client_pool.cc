// Apart from alsa_output.cc: the kernel's header for the sequencer and
// alsa-lib's define the same structures.
#include "midi/alsa_client_pool.h"

#include <sound/asequencer.h>
#include <sys/ioctl.h>

bool sequencerQueueRoom(int descriptor, int client, SequencerQueueRoom& room) {
  snd_seq_client_pool pool{};
  pool.client = client;
  if (ioctl(descriptor, SNDRV_SEQ_IOCTL_GET_CLIENT_POOL, &pool) < 0) return false;
  room = {pool.input_pool, pool.input_free};
  return true;
}
