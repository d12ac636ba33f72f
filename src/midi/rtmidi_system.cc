// The port layer on Linux: every API RtMidi was built with (ALSA, and JACK
// where libjack is not at hand) is tried on its own, since RtMidi's default
// API gives up when the ALSA sequencer is missing instead of trying JACK.
// With libjack, JACK's ports come from a JACK client of vorlane-send's own
// (midi/jack_output.h): RtMidi's JACK output spins without end when the
// server dies, drops a message that does not fit a cycle and does not see a
// destination vanish.
#include <RtMidi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>

#include "midi/midi_output.h"
#ifdef VORLANE_HAVE_JACK
#include "midi/jack_output.h"
#endif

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

/// A port of RtMidi's; still there as long as RtMidi lists its name (ALSA
/// names a port with its client and port numbers, so a device unplugged and
/// plugged in again shows under another name). RtMidi shows neither the
/// subscription nor other subscribers.
class RtMidiPort : public MidiOutputPort {
 public:
  /// Takes over `client`, whose port named `name` is open.
  RtMidiPort(ApiClient& client, std::string name) : client_(client), name_(std::move(name)) {}
  ~RtMidiPort() override {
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

  bool stillThere(PortError& error) override {
    QuietStandardError quiet;
    unsigned place = 0;
    if (findPort(client_, name_, place)) return true;
    error = {PortFault::kGone, ""};
    return false;
  }

  // ALSA passes a message on as it is sent.
  bool finish(PortError& /*error*/) override { return true; }

  std::vector<std::string> otherSenders() override { return {}; }

 private:
  ApiClient& client_;
  const std::string name_;
};

class LinuxMidiSystem : public MidiSystem {
 public:
  LinuxMidiSystem() {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    QuietStandardError quiet;
    for (RtMidi::Api api : apis) {
      if (api == RtMidi::RTMIDI_DUMMY) continue;
#ifdef VORLANE_HAVE_JACK
      if (api == RtMidi::UNIX_JACK) {
        addJackPorts();
        continue;
      }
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
        clientOf_.push_back(clients_.size());
      }
      clients_.push_back(std::move(client));
    }
  }

  const std::vector<MidiPortInfo>& outputs() const override { return outputs_; }

  std::unique_ptr<MidiOutputPort> open(std::size_t index, PortError& error) override {
    if (index >= outputs_.size()) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    const std::string& name = outputs_[index].name;
#ifdef VORLANE_HAVE_JACK
    if (clientOf_[index] == kJackClient) return jack_->open(name, error);
#endif
    ApiClient& client = *clients_[clientOf_[index]];
    QuietStandardError quiet;
    // Found again by its name: the list may have changed since it was made.
    unsigned port = 0;
    if (!findPort(client, name, port)) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    client.failed = false;
    client.out->openPort(port, kPortName);
    if (client.failed || !client.out->isPortOpen()) {
      error = {PortFault::kFailed, client.error};
      return nullptr;
    }
    return std::make_unique<RtMidiPort>(client, name);
  }

 private:
#ifdef VORLANE_HAVE_JACK
  /// Marks a port of JACK's in clientOf_.
  static constexpr std::size_t kJackClient = static_cast<std::size_t>(-1);

  void addJackPorts() {
    jack_ = JackMidi::join();
    if (!jack_) return;  // no JACK server runs
    for (const std::string& name : jack_->inputPorts()) {
      outputs_.push_back({name, kJackApiName});
      clientOf_.push_back(kJackClient);
    }
  }

  std::unique_ptr<JackMidi> jack_;
#endif
  std::vector<std::unique_ptr<ApiClient>> clients_;
  std::vector<MidiPortInfo> outputs_;
  /// For each of outputs_, its client in clients_ (or kJackClient).
  std::vector<std::size_t> clientOf_;
};

}  // namespace

std::unique_ptr<MidiSystem> openMidiSystem() { return std::make_unique<LinuxMidiSystem>(); }
