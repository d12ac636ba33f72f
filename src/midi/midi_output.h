// The MIDI port layer: the machine's MIDI output ports behind a small
// interface, so the sender does not care which system MIDI library carries
// its messages (RtMidi's APIs on Linux, WinMM on Windows).
#ifndef VORLANE_MIDI_MIDI_OUTPUT_H_
#define VORLANE_MIDI_MIDI_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// One output port as the system names it.
struct MidiPortInfo {
  /// The port's name.
  std::string name;
  /// The name of the MIDI API it comes from ("ALSA", "JACK", "Windows MultiMedia").
  std::string api;
};

/// An open output port; closed when destroyed.
class MidiOutputPort {
 public:
  virtual ~MidiOutputPort() = default;
  /// Sends one whole message of `size` bytes, in one piece. True when the
  /// system took all of it.
  virtual bool send(const std::uint8_t* message, std::size_t size) = 0;
};

/// The machine's MIDI output ports.
class MidiSystem {
 public:
  virtual ~MidiSystem() = default;
  /// Every output port, in a fixed order, from every API that works here.
  virtual const std::vector<MidiPortInfo>& outputs() const = 0;
  /// Opens output `index` of outputs(); null when it cannot be opened. The
  /// port must be closed before the system is destroyed.
  virtual std::unique_ptr<MidiOutputPort> open(std::size_t index) = 0;
};

/// The MIDI system of this machine, its ports listed. Prints nothing; an API
/// that does not work here (no ALSA sequencer, no JACK server) lists no port.
std::unique_ptr<MidiSystem> openMidiSystem();

#endif  // VORLANE_MIDI_MIDI_OUTPUT_H_
