// What the kernel shows every user of a card's raw MIDI output in
// /proc/asound/cardC/midiD: how many bytes its driver has taken from the
// host's buffer on their way to the cable ("Tx bytes"), how full that buffer
// is, and which process opened the output. A bridge that writes a card
// (the kernel's sequencer bridge, a2jmidid, jackd, PipeWire) hides what it
// passes on, but not from this count: the bytes that reached the card are
// the bytes that left the computer, whoever wrote them.
#ifndef VORLANE_MIDI_CARD_OUTPUT_STATE_H_
#define VORLANE_MIDI_CARD_OUTPUT_STATE_H_

#include <cstdint>
#include <string>

#include "midi/alsa_raw_output.h"

/// One raw MIDI output subdevice as the kernel shows it.
struct CardOutputState {
  /// Bytes the card's driver has taken from the host's buffer (they left the computer).
  std::uint64_t sentBytes = 0;
  /// Whether some program (or the kernel's sequencer bridge) has the output open;
  /// the fields below are known only then.
  bool open = false;
  /// The process that opened it (for the sequencer bridge: the one whose
  /// connection to the card's port opened it).
  long ownerPid = 0;
  /// The host's buffer: its size, and the bytes free in it.
  std::uint64_t bufferSize = 0;
  std::uint64_t bufferFree = 0;

  /// Whether the host's buffer holds nothing the card's driver has yet to take.
  bool bufferEmpty() const { return !open || bufferFree >= bufferSize; }
};

/// The kernel's file that shows `output`'s state: /proc/asound/cardC/midiD.
std::string cardOutputStateFile(const RawMidiOutput& output);

/// Reads `output`'s state from the kernel; false when the card or its output
/// is not there (a device pulled out).
bool readCardOutputState(const RawMidiOutput& output, CardOutputState& state);

/// Reads the state of subdevice `subdevice` out of the text of a card's
/// raw MIDI file (`text`, as the kernel writes it); false when it shows none.
bool parseCardOutputState(const std::string& text, int subdevice, CardOutputState& state);

/// The name of process `pid` as the kernel keeps it ("jackd", "amidi");
/// empty when it is not there.
std::string processName(long pid);

#endif  // VORLANE_MIDI_CARD_OUTPUT_STATE_H_
