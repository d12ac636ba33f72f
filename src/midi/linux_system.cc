// The port layer on Linux: the ALSA sequencer through a client of
// vorlane-send's own (midi/alsa_output.h) and, where the build found JACK's
// library, JACK through a client of its own too (midi/jack_output.h). Each
// is tried on its own, so that a machine without the sequencer still lists
// JACK's ports, and one that does not work here tells why. Neither prints:
// each hands its library an error function that keeps quiet.
#include <map>

#include "midi/alsa_output.h"
#include "midi/bridge_route.h"
#include "midi/card_watched_port.h"
#include "midi/jack_output.h"  // its API's name, built in or not
#include "midi/linux_port_watch.h"
#include "midi/midi_output.h"

namespace {

class LinuxMidiSystem : public MidiSystem {
 public:
  LinuxMidiSystem() {
    addAlsaPorts();
    addJackPorts();
    markBridges();
  }

  const std::vector<MidiPortInfo>& outputs() const override { return outputs_; }

  std::vector<MidiApiAnswer> portlessApis() const override { return answers_; }

  std::unique_ptr<PortWatch> watchPorts() const override { return watchLinuxPorts(); }

  std::unique_ptr<MidiOutputPort> open(std::size_t index, PortError& error) override {
    if (index >= outputs_.size()) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    const MidiPortInfo& port = outputs_[index];
    if (port.api == kAlsaApiName) return alsa_->open(port, error);
#ifdef VORLANE_HAVE_JACK
    if (port.api == kJackApiName) return openJackPort(index, error);
#endif
    error = {PortFault::kGone, ""};
    return nullptr;
  }

 private:
  /// Knows each JACK port that a bridge passes on to a card's port: which
  /// card, and whether a firmware can go through it.
  void markBridges() {
    for (std::size_t index = 0; index < outputs_.size(); ++index) {
      MidiPortInfo& port = outputs_[index];
      if (port.api != kJackApiName) continue;
      const BridgeRoute route = bridgeRouteOf(port.name, port.aliases);
      if (route.program == BridgeProgram::kNone) continue;
      PortBridge bridge{bridgeProgramName(route.program), "", refusalOf(route.program)};
      LedToPort led;
      const bool found = alsa_ && alsa_->portLedTo(route, led);
      if (found) bridge.leadsTo = led.name;
      if (found && led.output.card >= 0) {
        bridgeCards_[index] = led.output;
      } else if (bridge.refusal.empty()) {
        bridge.refusal = found ? "it leads to a port that is no card's own, where what it passes "
                                 "on cannot be watched"
                               : "the port it leads to is not among the sequencer's, so what it "
                                 "passes on cannot be watched";
      }
      port.bridge = bridge;
    }
  }

  /// Why a firmware cannot go through `program`'s bridge whatever card it
  /// leads to; empty for one that passes a firmware on whole, as measured.
  static std::string refusalOf(BridgeProgram program) {
    switch (program) {
      case BridgeProgram::kA2jmidid:
        return "a2jmidid passes on no MIDI message longer than 16 bytes, and a firmware's "
               "blocks go in messages of 520";
      case BridgeProgram::kJackdRaw:
        return "jackd's raw MIDI driver (jackd -X raw) passes on nothing of a firmware's SysEx "
               "messages to the card";
      case BridgeProgram::kJackdSequencer:
      case BridgeProgram::kPipeWire:
      case BridgeProgram::kNone:
        break;
    }
    return "";
  }

#ifdef VORLANE_HAVE_JACK
  /// The JACK port listed as outputs_[index]; a bridge's is watched at its card.
  std::unique_ptr<MidiOutputPort> openJackPort(std::size_t index, PortError& error) {
    const MidiPortInfo& port = outputs_[index];
    if (port.bridge && !port.bridge->refusal.empty()) {
      error = {PortFault::kUnfitBridge, port.bridge->refusal, false};
      return nullptr;
    }
    std::unique_ptr<MidiOutputPort> opened = jack_->open(port.name, error);
    if (!opened || !port.bridge) return opened;
    const RawMidiOutput& card = bridgeCards_.at(index);
    return watchAtTheCard(std::move(opened), card, port.bridge->program,
                          port.bridge->program + "'s bridge to the card's raw MIDI device " +
                              card.deviceName() +
                              ", each message whole in the card's buffer before the next");
  }
#endif

  void addAlsaPorts() {
    MidiApiAnswer answer;
    alsa_ = AlsaMidi::join(answer);
    const std::vector<MidiPortInfo> ports = alsa_ ? alsa_->outputPorts() : std::vector<MidiPortInfo>{};
    outputs_.insert(outputs_.end(), ports.begin(), ports.end());
    if (ports.empty()) answers_.push_back(answer);
  }

#ifdef VORLANE_HAVE_JACK
  void addJackPorts() {
    jack_ = JackMidi::join();
    const std::vector<MidiPortInfo> ports = jack_ ? jack_->inputPorts() : std::vector<MidiPortInfo>{};
    outputs_.insert(outputs_.end(), ports.begin(), ports.end());
    if (ports.empty()) {
      answers_.push_back(
          {kJackApiName, jack_ ? MidiApiAnswer::Kind::kNoPort : MidiApiAnswer::Kind::kNoServer,
           "", ""});
    }
  }

  std::unique_ptr<JackMidi> jack_;
#else
  void addJackPorts() {
    answers_.push_back({kJackApiName, MidiApiAnswer::Kind::kNotBuiltIn, "", ""});
  }
#endif
  std::unique_ptr<AlsaMidi> alsa_;
  std::vector<MidiPortInfo> outputs_;
  /// The raw MIDI output of the card each bridge's port leads to, by index in outputs_.
  std::map<std::size_t, RawMidiOutput> bridgeCards_;
  std::vector<MidiApiAnswer> answers_;
};

}  // namespace

std::unique_ptr<MidiSystem> openMidiSystem() { return std::make_unique<LinuxMidiSystem>(); }
