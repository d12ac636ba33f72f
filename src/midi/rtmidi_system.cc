// The port layer on Linux: every API RtMidi was built with (ALSA where
// alsa-lib is not at hand, and JACK where libjack is not) is tried on its
// own, since RtMidi's default API gives up when the ALSA sequencer is missing
// instead of trying JACK. With alsa-lib, ALSA's ports come from a sequencer
// client of vorlane-send's own (midi/alsa_output.h): RtMidi's ALSA output
// shows neither its subscription nor the port's other writers, and a
// subscription removed loses every later message without an error. With
// libjack, JACK's ports come from a JACK client of vorlane-send's own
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
#ifdef VORLANE_HAVE_ALSA
#include "midi/alsa_output.h"
#endif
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
#ifdef VORLANE_HAVE_ALSA
    addAlsaPorts();
#endif
    for (RtMidi::Api api : apis) {
      if (api == RtMidi::RTMIDI_DUMMY) continue;
#ifdef VORLANE_HAVE_ALSA
      if (api == RtMidi::LINUX_ALSA) continue;
#endif
#ifdef VORLANE_HAVE_JACK
      if (api == RtMidi::UNIX_JACK) {
        addJackPorts();
        continue;
      }
#endif
      auto client = std::make_unique<ApiClient>();
      client->api = api;
      const std::string apiName = RtMidi::getApiDisplayName(api);
      try {
        client->out = std::make_unique<RtMidiOut>(api, kClientName);
      } catch (const RtMidiError& error) {
        // This API does not work here; its words, without their full stop.
        std::string words = error.getMessage();
        while (!words.empty() && words.back() == '.') words.pop_back();
        answers_.push_back({apiName, MidiApiAnswer::Kind::kFailed, words, ""});
        continue;
      }
      client->out->setErrorCallback(recordError, client.get());
      const std::size_t before = outputs_.size();
      const unsigned count = client->out->getPortCount();
      for (unsigned port = 0; port < count; ++port) {
        const std::string name = client->out->getPortName(port);
        if (client->failed) break;
        outputs_.push_back({name, apiName, ""});
        clientOf_.push_back(clients_.size());
      }
      if (outputs_.size() == before) answers_.push_back({apiName, MidiApiAnswer::Kind::kNoPort, "", ""});
      clients_.push_back(std::move(client));
    }
  }

  const std::vector<MidiPortInfo>& outputs() const override { return outputs_; }

  std::vector<MidiApiAnswer> portlessApis() const override { return answers_; }

  std::unique_ptr<MidiOutputPort> open(std::size_t index, PortError& error) override {
    if (index >= outputs_.size()) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    const std::string& name = outputs_[index].name;
#ifdef VORLANE_HAVE_ALSA
    if (clientOf_[index] == kAlsaClient) return alsa_->open(outputs_[index], error);
#endif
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
#ifdef VORLANE_HAVE_ALSA
  /// Marks a port of the ALSA client's in clientOf_.
  static constexpr std::size_t kAlsaClient = static_cast<std::size_t>(-2);

  void addAlsaPorts() {
    MidiApiAnswer answer;
    alsa_ = AlsaMidi::join(answer);
    const std::vector<MidiPortInfo> ports = alsa_ ? alsa_->outputPorts() : std::vector<MidiPortInfo>{};
    for (const MidiPortInfo& port : ports) {
      outputs_.push_back(port);
      clientOf_.push_back(kAlsaClient);
    }
    if (ports.empty()) answers_.push_back(answer);
  }

  std::unique_ptr<AlsaMidi> alsa_;
#endif
#ifdef VORLANE_HAVE_JACK
  /// Marks a port of JACK's in clientOf_.
  static constexpr std::size_t kJackClient = static_cast<std::size_t>(-1);

  void addJackPorts() {
    jack_ = JackMidi::join();
    const std::vector<std::string> names = jack_ ? jack_->inputPorts() : std::vector<std::string>{};
    for (const std::string& name : names) {
      outputs_.push_back({name, kJackApiName, ""});
      clientOf_.push_back(kJackClient);
    }
    if (names.empty()) {
      answers_.push_back(
          {kJackApiName, jack_ ? MidiApiAnswer::Kind::kNoPort : MidiApiAnswer::Kind::kNoServer,
           "", ""});
    }
  }

  std::unique_ptr<JackMidi> jack_;
#endif
  std::vector<std::unique_ptr<ApiClient>> clients_;
  std::vector<MidiPortInfo> outputs_;
  /// For each of outputs_, its client in clients_ (or kAlsaClient, kJackClient).
  std::vector<std::size_t> clientOf_;
  std::vector<MidiApiAnswer> answers_;
};

}  // namespace

std::unique_ptr<MidiSystem> openMidiSystem() { return std::make_unique<LinuxMidiSystem>(); }
