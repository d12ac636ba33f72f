// The port layer's path to a card's MIDI cable on Linux: a sequencer port
// that the kernel's bridge (snd-seq-midi) made for a card's raw MIDI output
// is sent to through that raw MIDI device itself, as amidi does. The bridge
// throws away the rest of a message that does not fit the card's buffer and
// tells nobody; a write to the raw device waits for room instead, so nothing
// is dropped. Each message leaves the host's buffer for the card before the
// next one goes in, so the cable's own pace is felt: a slow transmitter or a
// USB device that stops taking data holds the next message back.
#ifndef VORLANE_MIDI_ALSA_RAW_OUTPUT_H_
#define VORLANE_MIDI_ALSA_RAW_OUTPUT_H_

#include <alsa/asoundlib.h>

#include <memory>
#include <string>

#include "midi/midi_output.h"

/// A card's raw MIDI output subdevice.
struct RawMidiOutput {
  int card = -1;
  int device = -1;
  int subdevice = -1;
  /// The name alsa-lib opens it by: "hw:CARD,DEVICE,SUBDEVICE".
  std::string deviceName() const;
};

/// `name` without the blanks some drivers and kernel clients pad the names
/// they give the sequencer and raw MIDI devices with ('VirMIDI 0-0     ').
std::string withoutTrailingBlanks(std::string name);

/// Whether the sequencer port at `address` is one the kernel's bridge made
/// for a card's raw MIDI output: a kernel client with a card, a hardware
/// port numbered by device and subdevice as snd-seq-midi numbers them, and
/// named as it names them after the card's raw MIDI subdevice. Sets `output`
/// when so. False for every other port: a program's, a kernel client's
/// without a card, a virtual card's own (snd-virmidi's, whose ports are not
/// its raw devices' outputs).
bool rawMidiBehind(snd_seq_t* seq, const snd_seq_addr_t& address, RawMidiOutput& output);

/// Opens `output` for writing, without waiting. Null with `error` set when it
/// cannot be: kInUse when another program holds it (amidi, or a program
/// connected to the card's sequencer port), kGone when it is not there any
/// more, kFailed otherwise.
std::unique_ptr<MidiOutputPort> openRawMidiOutput(const RawMidiOutput& output, PortError& error);

#endif  // VORLANE_MIDI_ALSA_RAW_OUTPUT_H_
