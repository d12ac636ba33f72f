// A port of vorlane-send's own on the ALSA sequencer, subscribed to the
// chosen destination, each message whole as one SysEx event written straight
// to the kernel. Before each message and after the last it checks that the
// subscription is still in force and reads the sequencer's announcements,
// so that a destination that went away (its program ended, its card
// unplugged) and a connection removed by another program are told apart and
// never pass for a success: the kernel accepts events for a subscription
// that is gone and drops them without a word. A program's queue is never
// overfilled: each message waits for room in it, and some left for others.
#ifndef VORLANE_MIDI_ALSA_SEQUENCER_PORT_H_
#define VORLANE_MIDI_ALSA_SEQUENCER_PORT_H_

#include <alsa/asoundlib.h>

#include <memory>
#include <string>

#include "midi/midi_output.h"

/// "client:port", as `aconnect -l` numbers a port.
std::string addressText(const snd_seq_addr_t& address);

/// "CLIENT:PORT" from the names the sequencer holds, without the blanks some
/// kernel clients pad them with.
std::string sequencerPortName(snd_seq_client_info_t* client, const snd_seq_port_info_t* port);

/// The name of the port at `address`; empty when there is none.
std::string sequencerPortName(snd_seq_t* seq, const snd_seq_addr_t& address);

/// Makes a port of `seq`'s client and subscribes it to `destination`, the
/// port named `name`. Null with `error` set when it cannot: kGone when the
/// destination is no longer there. The port must be closed before the
/// client.
std::unique_ptr<MidiOutputPort> openSequencerPort(snd_seq_t* seq,
                                                  const snd_seq_addr_t& destination,
                                                  const std::string& name, PortError& error);

#endif  // VORLANE_MIDI_ALSA_SEQUENCER_PORT_H_
