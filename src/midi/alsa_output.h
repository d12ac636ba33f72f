// The port layer's ALSA side, on alsa-lib itself: a sequencer client of
// vorlane-send's own lists the ports others may write to and sends through a
// port of its own subscribed to the chosen one (midi/alsa_sequencer_port.h).
// A card's own port goes through its raw MIDI device instead
// (midi/alsa_raw_output.h), or, when a bridge holds that device, through the
// card's port watched at the card (midi/card_watched_port.h); a program that
// holds it is named. It also finds the port a bridge's JACK port leads to.
#ifndef VORLANE_MIDI_ALSA_OUTPUT_H_
#define VORLANE_MIDI_ALSA_OUTPUT_H_

#include <memory>
#include <string>
#include <vector>

#include "midi/alsa_raw_output.h"
#include "midi/bridge_route.h"
#include "midi/midi_output.h"

/// The name the ALSA API goes by in the port list.
constexpr const char* kAlsaApiName = "ALSA";

/// True when the running kernel has the ALSA sequencer built in or as a
/// module it can load: its modules folder (/lib/modules/RELEASE or
/// /usr/lib/modules/RELEASE) lists snd-seq. A container or a virtual
/// machine without sound modules has none, and "modprobe snd-seq" fails there.
bool sequencerModuleAvailable();

/// A sequencer port as listed, and the card's raw MIDI output behind it
/// (card -1 for a port that is no card's own).
struct LedToPort {
  std::string name;
  RawMidiOutput output;
};

class AlsaMidi {
 public:
  /// Opens a client of vorlane-send's own on the ALSA sequencer. Null, with
  /// `answer` telling why, when the sequencer cannot be reached. Prints nothing.
  static std::unique_ptr<AlsaMidi> join(MidiApiAnswer& answer);
  virtual ~AlsaMidi() = default;

  /// The ports other programs may send MIDI to, in the sequencer's order
  /// (by client, then port), named "CLIENT:PORT" as `aconnect -l` names
  /// them, with their "client:port" address.
  virtual std::vector<MidiPortInfo> outputPorts() const = 0;
  /// The listed port that `route`, a bridge's JACK port, leads to; false
  /// when it leads to none listed here.
  virtual bool portLedTo(const BridgeRoute& route, LedToPort& led) const = 0;
  /// Subscribes a port of this client to `destination`, found by its address
  /// and checked to carry the same name. Null with `error` set when it cannot
  /// be: kGone when no port of that name is at that address any more. A
  /// card's own port is written through its raw MIDI device; when a bridge
  /// holds that device (a program connected to the card's port: a2jmidid,
  /// jackd, PipeWire), through the card's port, watched at the card; when a
  /// program holds the device itself, kInUse with `detail` naming it and the
  /// cure. At most one port is open at a time; it must be closed before this
  /// client is destroyed.
  virtual std::unique_ptr<MidiOutputPort> open(const MidiPortInfo& destination,
                                               PortError& error) = 0;
};

#endif  // VORLANE_MIDI_ALSA_OUTPUT_H_
