// The port layer's JACK side, on libjack itself: a client of vorlane-send's
// own lists the JACK MIDI input ports and sends through an output port
// connected by name to the chosen one. Its process callback writes each
// message whole into one cycle (a message that does not fit waits for the
// next cycle), and the client learns when the server shuts down or stops
// running cycles, and when the destination vanishes or is disconnected. A
// second client of its own listens to the same output port: a message that
// does not reach it, JACK lost on its way (a server that runs its clients too
// late, with xruns), and the transfer fails rather than go on.
#ifndef VORLANE_MIDI_JACK_OUTPUT_H_
#define VORLANE_MIDI_JACK_OUTPUT_H_

#include <memory>
#include <string>
#include <vector>

#include "midi/midi_output.h"

/// The name the JACK MIDI API goes by in the port list.
constexpr const char* kJackApiName = "Jack";

class JackMidi {
 public:
  /// Joins the JACK server the environment names, without starting one.
  /// Null when no server runs. Prints nothing.
  static std::unique_ptr<JackMidi> join();
  virtual ~JackMidi() = default;

  /// The server's MIDI input ports, in the server's order: their full names,
  /// with the server they live on (its name, JACK_DEFAULT_SERVER or
  /// "default" as libjack picks it, and the user whose server it is: each
  /// user has servers of their own unless JACK_PROMISCUOUS_SERVER shares them).
  virtual std::vector<MidiPortInfo> inputPorts() const = 0;
  /// Connects an output port of this client to the input port `destination`
  /// and waits until the connection is in force. Null with `error` set when it
  /// cannot: kGone when `destination` is not there (any more) or the server
  /// went away. At most one port is open at a time; it must be closed before
  /// this client is destroyed.
  virtual std::unique_ptr<MidiOutputPort> open(const std::string& destination,
                                               PortError& error) = 0;
};

#endif  // VORLANE_MIDI_JACK_OUTPUT_H_
