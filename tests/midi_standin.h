// The test's stand-in for the device: a JACK MIDI input port of a client of
// its own that records every message it receives with its arrival time, and
// a watch on the JACK server that notes every client that joins it.
#ifndef VORLANE_TESTS_MIDI_STANDIN_H_
#define VORLANE_TESTS_MIDI_STANDIN_H_

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "test_support.h"
#include "transfer_check.h"

namespace test_support {

class MidiStandIn {
 public:
  /// Opens the input port `client`:`port` on the JACK server the
  /// environment names (JACK_DEFAULT_SERVER). Throws std::runtime_error if it cannot.
  MidiStandIn(const std::string& client, const std::string& port);
  /// Closes the port as a program that quits does.
  ~MidiStandIn();
  MidiStandIn(const MidiStandIn&) = delete;
  MidiStandIn& operator=(const MidiStandIn&) = delete;

  /// The port's name as the sender lists it.
  const std::string& name() const { return name_; }
  /// Every message so far, in arrival order.
  std::vector<Arrival> arrivals() const;
  /// Waits until `count` messages have arrived, at most `timeout`.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  /// Notes each message of the cycle, as one whole message per JACK event.
  static int onCycle(jack_nframes_t frames, void* self);

  const std::string name_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Arrival> arrivals_;
  jack_port_t* port_ = nullptr;
  jack_client_t* client_ = nullptr;
};

/// Notes the name of every client that joins the JACK server while it lives.
class JackClientWatch {
 public:
  JackClientWatch();
  ~JackClientWatch();
  JackClientWatch(const JackClientWatch&) = delete;
  JackClientWatch& operator=(const JackClientWatch&) = delete;

  std::vector<std::string> joined() const;

 private:
  static void onClient(const char* name, int registered, void* self);

  mutable std::mutex mutex_;
  std::vector<std::string> joined_;
  jack_client_t* client_ = nullptr;
};

/// A JACK client of the test's own that changes the server's connections the
/// way a user (or a DAW) would, and can send into a port as another program.
class JackPatchbay {
 public:
  JackPatchbay();
  ~JackPatchbay();
  JackPatchbay(const JackPatchbay&) = delete;
  JackPatchbay& operator=(const JackPatchbay&) = delete;

  /// Cuts every connection into the port `name`; true when there was one.
  bool disconnectAll(const std::string& name);
  /// Connects an output port of this client to the port `name`, as a second
  /// sender (a keyboard, a DAW); returns the output port's full name.
  std::string connectSender(const std::string& name);

 private:
  /// Keeps the second sender's port silent: an empty buffer each cycle.
  static int onCycle(jack_nframes_t frames, void* self);

  std::atomic<jack_port_t*> sender_{nullptr};
  jack_client_t* client_ = nullptr;
};

}  // namespace test_support

#endif  // VORLANE_TESTS_MIDI_STANDIN_H_
