/*
 * Three JACK clients for tests: one records the MIDI messages sent to its port, one notes clients
 * that join, and one changes connections. JACK calls the static callbacks on threads of its own
 * and passes the object as `self`; what they share with the test's thread is guarded by a mutex
 * or, for the patchbay's port, held in an atomic pointer. Each constructor sets its callback
 * before it activates the client. JackNoStartServer makes them fail when no server runs, instead
 * of starting one.
 */
#include "midi_standin.h"

#include <jack/midiport.h>

#include <stdexcept>
#include <thread>

namespace test_support {

MidiStandIn::MidiStandIn(const std::string& client, const std::string& port)
    : name_(client + ":" + port) {
  client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
  if (client_ == nullptr) throw std::runtime_error("no JACK server for the stand-in " + name_);
  port_ = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  // The port must exist before activation, since onCycle uses it from the first cycle. A
  // constructor that throws never reaches its destructor, so the client is closed by hand here.
  if (port_ == nullptr || jack_set_process_callback(client_, onCycle, this) != 0 ||
      jack_activate(client_) != 0) {
    jack_client_close(client_);
    throw std::runtime_error("cannot open the stand-in's port " + name_);
  }
}

// Closing the client here ends the callbacks before the mutex and the list they use are destroyed.
MidiStandIn::~MidiStandIn() { jack_client_close(client_); }

int MidiStandIn::onCycle(jack_nframes_t frames, void* self) {
  // The time is taken before the lock, so waiting for the mutex does not delay it. All messages of
  // one cycle share this one arrival time.
  const SteadyTime now = std::chrono::steady_clock::now();
  auto* standIn = static_cast<MidiStandIn*>(self);
  void* buffer = jack_port_get_buffer(standIn->port_, frames);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  if (count == 0) return 0;
  {
    std::lock_guard<std::mutex> lock(standIn->mutex_);
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      // The bytes are copied because JACK's event buffer is valid only during this cycle.
      standIn->arrivals_.push_back({Bytes(event.buffer, event.buffer + event.size), now});
    }
  }
  // The lock is already released here, so a woken waiter can take it at once.
  standIn->arrived_.notify_all();
  return 0;
}

std::vector<Arrival> MidiStandIn::arrivals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

bool MidiStandIn::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked under the lock before any waiting, so messages that came earlier
  // count too. On a timeout the result is whether enough have arrived by then.
  return arrived_.wait_for(lock, timeout, [&] { return arrivals_.size() >= count; });
}

JackClientWatch::JackClientWatch() {
  client_ = jack_client_open("vorlane-test-watch", JackNoStartServer, nullptr);
  if (client_ == nullptr) throw std::runtime_error("no JACK server to watch");
  jack_set_client_registration_callback(client_, onClient, this);
  if (jack_activate(client_) != 0) {
    jack_client_close(client_);
    throw std::runtime_error("cannot activate the JACK watch");
  }
}

JackClientWatch::~JackClientWatch() { jack_client_close(client_); }

void JackClientWatch::onClient(const char* name, int registered, void* self) {
  // JACK also calls this when a client leaves, with `registered` 0.
  if (registered == 0) return;
  auto* watch = static_cast<JackClientWatch*>(self);
  std::lock_guard<std::mutex> lock(watch->mutex_);
  watch->joined_.push_back(name);
}

std::vector<std::string> JackClientWatch::joined() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return joined_;
}

JackPatchbay::JackPatchbay() {
  client_ = jack_client_open("vorlane-test-patchbay", JackNoStartServer, nullptr);
  if (client_ == nullptr) throw std::runtime_error("no JACK server to patch");
  jack_set_process_callback(client_, onCycle, this);
  if (jack_activate(client_) != 0) {
    jack_client_close(client_);
    throw std::runtime_error("cannot activate the JACK patchbay");
  }
}

JackPatchbay::~JackPatchbay() { jack_client_close(client_); }

int JackPatchbay::onCycle(jack_nframes_t frames, void* self) {
  // The pointer is null until connectSender stores a port, and until then a cycle has nothing to
  // do.
  jack_port_t* port = static_cast<JackPatchbay*>(self)->sender_.load();
  if (port != nullptr) jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
  return 0;
}

// False means either that no port has this name or that nothing is connected to it, as JACK
// returns null for an empty list. The list belongs to the caller and must go back through
// jack_free.
bool JackPatchbay::disconnectAll(const std::string& name) {
  jack_port_t* port = jack_port_by_name(client_, name.c_str());
  if (port == nullptr) return false;
  const char** sources = jack_port_get_all_connections(client_, port);
  if (sources == nullptr) return false;
  for (const char** source = sources; *source != nullptr; ++source) {
    jack_disconnect(client_, *source, name.c_str());
  }
  jack_free(sources);
  return true;
}

std::string JackPatchbay::connectSender(const std::string& name) {
  jack_port_t* out =
      jack_port_register(client_, "keyboard", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (out == nullptr) throw std::runtime_error("cannot make a second sender's port");
  // Stored before the connection is made, so that onCycle can already clear the port's buffer;
  // JACK does not empty an output buffer by itself. A second call on the same patchbay throws,
  // since a client cannot have two ports named "keyboard".
  sender_.store(out);
  if (jack_connect(client_, jack_port_name(out), name.c_str()) != 0) {
    throw std::runtime_error("cannot connect a second sender to " + name);
  }
  return jack_port_name(out);
}

}  // namespace test_support
