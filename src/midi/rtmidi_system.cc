// The port layer on RtMidi: every API RtMidi was built with (ALSA and JACK
// on Linux) is tried on its own, since RtMidi's default API gives up when
// the ALSA sequencer is missing instead of trying JACK.
#include <RtMidi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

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
  QuietStandardError() : saved_(dup(kStandardError)) {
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
  const int saved_;
};

/// One API's output client and whether RtMidi reported an error since the
/// flag was last cleared (RtMidi reports through a callback once one is set).
struct ApiClient {
  std::unique_ptr<RtMidiOut> out;
  bool failed = false;
};

void recordError(RtMidiError::Type /*type*/, const std::string& /*text*/, void* client) {
  static_cast<ApiClient*>(client)->failed = true;
}

class RtMidiPort : public MidiOutputPort {
 public:
  explicit RtMidiPort(ApiClient& client) : client_(client) {}
  ~RtMidiPort() override {
    QuietStandardError quiet;
    client_.out->closePort();
  }

  bool send(const std::uint8_t* message, std::size_t size) override {
    client_.failed = false;
    client_.out->sendMessage(message, size);
    return !client_.failed;
  }

 private:
  ApiClient& client_;
};

class RtMidiSystem : public MidiSystem {
 public:
  RtMidiSystem() {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    QuietStandardError quiet;
    for (RtMidi::Api api : apis) {
      if (api == RtMidi::RTMIDI_DUMMY) continue;
      auto client = std::make_unique<ApiClient>();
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

  std::unique_ptr<MidiOutputPort> open(std::size_t index) override {
    if (index >= where_.size()) return nullptr;
    ApiClient& client = *clients_[where_[index].client];
    QuietStandardError quiet;
    client.failed = false;
    client.out->openPort(where_[index].port, kPortName);
    if (client.failed || !client.out->isPortOpen()) return nullptr;
    return std::make_unique<RtMidiPort>(client);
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
