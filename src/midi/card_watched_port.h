// A port whose messages a bridge passes on to a card's MIDI cable (the
// kernel's sequencer bridge, a2jmidid, jackd's sequencer MIDI driver,
// PipeWire's MIDI bridge), watched where they come out: at the card's raw
// MIDI output (midi/card_output_state.h). Each message goes out only once
// the card's buffer is empty, so the bridge never has to drop the rest of a
// message that does not fit, and counts as sent only once all its bytes have
// left that buffer for the card. A bridge that drops or cuts a message is
// caught on that message and named; a device that takes nothing stalls the
// transfer, as on the card's own raw device.
#ifndef VORLANE_MIDI_CARD_WATCHED_PORT_H_
#define VORLANE_MIDI_CARD_WATCHED_PORT_H_

#include <functional>
#include <memory>
#include <string>

#include "midi/alsa_raw_output.h"
#include "midi/card_output_state.h"
#include "midi/midi_output.h"

/// Reads the card's raw MIDI output's state now; false when the card is gone.
using CardStateReader = std::function<bool(CardOutputState& state)>;

/// `inner`, whose messages `bridge` (its name, as in "a2jmidid dropped it")
/// passes on to a card whose state `readCard` reads, watched at the card as
/// above; `way` tells the user which way the messages go (MidiOutputPort::way()).
std::unique_ptr<MidiOutputPort> watchAtTheCard(std::unique_ptr<MidiOutputPort> inner,
                                               CardStateReader readCard, std::string bridge,
                                               std::string way);

/// The same for `card`'s raw MIDI output, read from the kernel.
std::unique_ptr<MidiOutputPort> watchAtTheCard(std::unique_ptr<MidiOutputPort> inner,
                                               const RawMidiOutput& card, std::string bridge,
                                               std::string way);

#endif  // VORLANE_MIDI_CARD_WATCHED_PORT_H_
