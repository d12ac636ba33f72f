// What a JACK port's names tell of the bridge behind it: the programs that
// give a JACK user the machine's MIDI hardware each name their ports their
// own way, and each passes a message on to the card's sequencer port or
// raw MIDI device its own way.
//   a2jmidid:           "a2j:CLIENT [N] (playback): PORT", N the sequencer client;
//   jackd -X seq:       "system:midi_playback_K", aliased "alsa_pcm:CLIENT/midi_capture_J"
//                       with the client's blanks as dashes;
//   jackd -X raw:       "system:midi_playback_K", aliased "out-hw-C-D-S-NAME" after the
//                       raw MIDI device hw:C,D,S it writes itself;
//   PipeWire:           before 1.0, "Midi-Bridge:CARD:(playback_P) PORT" (pipewire-jack),
//                       aliased "alsa:seq:default:client_N:playback_P" after the sequencer
//                       port; since, "Midi-Bridge:PORT (playback)", PORT the sequencer port's
//                       name (its client's before it where the port's does not begin so).
//                       Every "Midi-Bridge:" port is PipeWire's, its sequencer port found or not.
// Plain text in, plain text out: the sequencer's side is looked up by the caller.
#ifndef VORLANE_MIDI_BRIDGE_ROUTE_H_
#define VORLANE_MIDI_BRIDGE_ROUTE_H_

#include <string>
#include <vector>

/// The programs that bridge JACK to a card.
enum class BridgeProgram {
  kNone,            ///< not a bridge's port: a program's own (a synthesizer, a DAW)
  kA2jmidid,        ///< a2jmidid, JACK's "ALSA MIDI bridge"
  kJackdSequencer,  ///< jackd's own ALSA sequencer MIDI driver (jackd -d alsa -X seq)
  kJackdRaw,        ///< jackd's own raw MIDI driver (jackd -d alsa -X raw)
  kPipeWire,        ///< PipeWire's MIDI bridge, through its JACK library
};

/// Where a bridge's JACK port leads, as far as its names tell.
struct BridgeRoute {
  BridgeProgram program = BridgeProgram::kNone;
  /// The sequencer client it writes to, by number (a2jmidid, PipeWire); -1
  /// when the names give none.
  int client = -1;
  /// The port's number in that client (PipeWire); -1 when not given.
  int port = -1;
  /// The client's name: exact (a2jmidid), or with its blanks and other signs
  /// as dashes (jackd -X seq: compare with sameDashedName()).
  std::string clientName;
  /// The sequencer port's name within its client (a2jmidid); for PipeWire
  /// without the alias, the name it gives the port, maybe its client's before it.
  std::string portName;
  /// For jackd -X seq: the port's number in its client, counted from 1.
  int portOrdinal = 0;
  /// For jackd -X raw: the raw MIDI device it writes, hw:card,device,subdevice.
  int card = -1;
  int device = -1;
  int subdevice = -1;
};

/// The route of the JACK input port `name`, with its `aliases`.
BridgeRoute bridgeRouteOf(const std::string& name, const std::vector<std::string>& aliases);

/// Whether `dashed`, a name as jackd writes it in an alias (every sign but
/// letters and digits as '-'), is `name`.
bool sameDashedName(const std::string& dashed, const std::string& name);

/// The program's name, as a user knows it: "a2jmidid", "jackd", "PipeWire".
std::string bridgeProgramName(BridgeProgram program);

#endif  // VORLANE_MIDI_BRIDGE_ROUTE_H_
