// The port layer on RtMidi: every API RtMidi was built with (ALSA and JACK
// on Linux) is tried on its own, since RtMidi's default API gives up when
// the ALSA sequencer is missing instead of trying JACK.
#include <RtMidi.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <thread>

#ifdef VORLANE_HAVE_JACK
#include <jack/jack.h>
#endif

#include "midi/midi_output.h"

namespace {

constexpr const char* kClientName = "vorlane-send";
constexpr const char* kPortName = "out";
constexpr const char* kNullDevice = "/dev/null";
constexpr int kStandardError = 2;

/// Sends standard error to the null device while it lives. ALSA, JACK and
/// RtMidi print their own texts there when an API is not available, which is
/// normal here: each API is merely tried.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(flushAndCopy()) {
    const int null = ::open(kNullDevice, O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, kStandardError);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    std::fflush(stderr);
    std::cerr.flush();
    if (saved_ >= 0) {
      dup2(saved_, kStandardError);
      close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  /// Writes out what waits for standard error; returns a copy of its descriptor.
  static int flushAndCopy() {
    std::fflush(stderr);
    std::cerr.flush();
    return dup(kStandardError);
  }

  const int saved_;
};

#ifdef VORLANE_HAVE_JACK
constexpr const char* kCycleClientName = "vorlane-send-cycles";
constexpr const char* kProbeClientName = "vorlane-send-probe";

/// Whether a JACK server runs. RtMidi 5.0 does not free what it set up for a
/// JACK client that found no server, so it is asked only when one runs.
bool jackServerRuns() {
  jack_client_t* probe = jack_client_open(kProbeClientName, JackNoStartServer, nullptr);
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}
/// Cycles to wait for JACK to deliver: it puts a connection in force when a
/// cycle begins and passes on what RtMidi queued when RtMidi's client runs
/// in a cycle, and the cycle running meanwhile may not have reached that
/// client yet (three cover a server that runs clients a cycle late).
constexpr std::uint64_t kDeliveryCycles = 3;
/// Longest wait for those cycles; a server that takes longer is stuck.
constexpr std::chrono::seconds kDeliveryTimeout(2);
constexpr std::chrono::milliseconds kCyclePollInterval(1);

/// A JACK client of its own that counts the server's process cycles.
class JackCycles {
 public:
  JackCycles() : client_(jack_client_open(kCycleClientName, JackNoStartServer, nullptr)) {
    if (client_ == nullptr) return;
    jack_set_process_callback(client_, onCycle, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~JackCycles() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  JackCycles(const JackCycles&) = delete;
  JackCycles& operator=(const JackCycles&) = delete;

  /// Waits until `count` more cycles have begun (not at all without a client).
  void await(std::uint64_t count) const {
    if (client_ == nullptr) return;
    const std::uint64_t target = cycles_.load() + count;
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryTimeout;
    while (cycles_.load() < target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kCyclePollInterval);
    }
  }

 private:
  static int onCycle(jack_nframes_t /*frames*/, void* self) {
    static_cast<JackCycles*>(self)->cycles_.fetch_add(1);
    return 0;
  }

  std::atomic<std::uint64_t> cycles_{0};
  jack_client_t* client_;
};
#endif

/// Waits until what was done on a port of `api` (connecting it, sending
/// through it) has taken effect at the other end: a message sent after
/// connecting arrives, and none is left behind when the port closes. Only
/// JACK needs the wait; ALSA connects and passes messages on at once.
class DeliveryWait {
 public:
  explicit DeliveryWait(RtMidi::Api api) {
#ifdef VORLANE_HAVE_JACK
    if (api == RtMidi::UNIX_JACK) cycles_ = std::make_unique<JackCycles>();
#else
    static_cast<void>(api);
#endif
  }
  void await() const {
#ifdef VORLANE_HAVE_JACK
    if (cycles_) cycles_->await(kDeliveryCycles);
#endif
  }

 private:
#ifdef VORLANE_HAVE_JACK
  std::unique_ptr<JackCycles> cycles_;
#endif
};

/// One API's output client and whether RtMidi reported an error since the
/// flag was last cleared (RtMidi reports through a callback once one is set).
struct ApiClient {
  RtMidi::Api api = RtMidi::UNSPECIFIED;
  std::unique_ptr<RtMidiOut> out;
  bool failed = false;
  /// RtMidi's words for the last error.
  std::string error;
};

void recordError(RtMidiError::Type /*type*/, const std::string& text, void* client) {
  static_cast<ApiClient*>(client)->failed = true;
  static_cast<ApiClient*>(client)->error = text;
}

/// Where `name` is in `client`'s list of ports as it stands now, if it is there.
bool findPort(ApiClient& client, const std::string& name, unsigned& port) {
  const unsigned count = client.out->getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    if (client.out->getPortName(i) == name) {
      port = i;
      return true;
    }
  }
  return false;
}

class RtMidiPort : public MidiOutputPort {
 public:
  /// Takes over `client`, whose port is open, and `delivery`, made before it was opened.
  RtMidiPort(ApiClient& client, std::unique_ptr<DeliveryWait> delivery)
      : client_(client), delivery_(std::move(delivery)) {
    delivery_->await();
  }
  ~RtMidiPort() override {
    delivery_->await();
    QuietStandardError quiet;
    client_.out->closePort();
  }
  RtMidiPort(const RtMidiPort&) = delete;
  RtMidiPort& operator=(const RtMidiPort&) = delete;

  bool send(const std::uint8_t* message, std::size_t size, PortError& error) override {
    client_.failed = false;
    client_.out->sendMessage(message, size);
    if (!client_.failed) return true;
    error = {PortFault::kFailed, client_.error};
    return false;
  }

  bool stillThere(PortError& /*error*/) override { return true; }

  bool finish(PortError& /*error*/) override {
    delivery_->await();
    return true;
  }

  std::vector<std::string> otherSenders() override { return {}; }

 private:
  ApiClient& client_;
  const std::unique_ptr<DeliveryWait> delivery_;
};

class RtMidiSystem : public MidiSystem {
 public:
  RtMidiSystem() {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    QuietStandardError quiet;
    for (RtMidi::Api api : apis) {
      if (api == RtMidi::RTMIDI_DUMMY) continue;
#ifdef VORLANE_HAVE_JACK
      if (api == RtMidi::UNIX_JACK && !jackServerRuns()) continue;
#endif
      auto client = std::make_unique<ApiClient>();
      client->api = api;
      try {
        client->out = std::make_unique<RtMidiOut>(api, kClientName);
      } catch (const RtMidiError&) {
        continue;  // this API does not work here
      }
      client->out->setErrorCallback(recordError, client.get());
      const unsigned count = client->out->getPortCount();
      for (unsigned port = 0; port < count; ++port) {
        const std::string name = client->out->getPortName(port);
        if (client->failed) break;
        outputs_.push_back({name, RtMidi::getApiDisplayName(api)});
        where_.push_back({clients_.size(), port});
      }
      clients_.push_back(std::move(client));
    }
  }

  const std::vector<MidiPortInfo>& outputs() const override { return outputs_; }

  std::unique_ptr<MidiOutputPort> open(std::size_t index, PortError& error) override {
    if (index >= where_.size()) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    ApiClient& client = *clients_[where_[index].client];
    QuietStandardError quiet;
    // Found again by its name: the list may have changed since it was made.
    unsigned port = 0;
    if (!findPort(client, outputs_[index].name, port)) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    // Counting JACK's cycles starts before the connection is made.
    auto delivery = std::make_unique<DeliveryWait>(client.api);
    client.failed = false;
    client.out->openPort(port, kPortName);
    if (client.failed || !client.out->isPortOpen()) {
      error = {PortFault::kFailed, client.error};
      return nullptr;
    }
    return std::make_unique<RtMidiPort>(client, std::move(delivery));
  }

 private:
  struct PortPlace {
    std::size_t client;
    unsigned port;
  };
  std::vector<std::unique_ptr<ApiClient>> clients_;
  std::vector<MidiPortInfo> outputs_;
  std::vector<PortPlace> where_;
};

}  // namespace

std::unique_ptr<MidiSystem> openMidiSystem() { return std::make_unique<RtMidiSystem>(); }
