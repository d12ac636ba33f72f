#include "midi_standin.h"

#include <stdexcept>

namespace test_support {

MidiStandIn::MidiStandIn(const std::string& client, const std::string& port)
    : name_(client + ":" + port), in_(RtMidi::UNIX_JACK, client) {
  in_.ignoreTypes(false, true, true);  // keep SysEx, drop timing and active sensing
  in_.setCallback(onMessage, this);
  in_.openVirtualPort(port);  // throws an RtMidiError if it cannot
}

void MidiStandIn::onMessage(double /*timeStamp*/, std::vector<unsigned char>* message, void* self) {
  const SteadyTime now = std::chrono::steady_clock::now();
  auto* standIn = static_cast<MidiStandIn*>(self);
  {
    std::lock_guard<std::mutex> lock(standIn->mutex_);
    standIn->arrivals_.push_back({Bytes(message->begin(), message->end()), now});
  }
  standIn->arrived_.notify_all();
}

std::vector<MidiStandIn::Arrival> MidiStandIn::arrivals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

bool MidiStandIn::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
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
  if (registered == 0) return;
  auto* watch = static_cast<JackClientWatch*>(self);
  std::lock_guard<std::mutex> lock(watch->mutex_);
  watch->joined_.push_back(name);
}

std::vector<std::string> JackClientWatch::joined() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return joined_;
}

}  // namespace test_support
