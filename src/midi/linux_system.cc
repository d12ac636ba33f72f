// The port layer on Linux: the ALSA sequencer through a client of
// vorlane-send's own (midi/alsa_output.h) and, where the build found JACK's
// library, JACK through a client of its own too (midi/jack_output.h). Each
// is tried on its own, so that a machine without the sequencer still lists
// JACK's ports, and one that does not work here tells why. Neither prints:
// each hands its library an error function that keeps quiet.
#include "midi/alsa_output.h"
#include "midi/jack_output.h"  // its API's name, built in or not
#include "midi/linux_port_watch.h"
#include "midi/midi_output.h"

namespace {

class LinuxMidiSystem : public MidiSystem {
 public:
  LinuxMidiSystem() {
    addAlsaPorts();
    addJackPorts();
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
    if (port.api == kJackApiName) return jack_->open(port.name, error);
#endif
    error = {PortFault::kGone, ""};
    return nullptr;
  }

 private:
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
  std::vector<MidiApiAnswer> answers_;
};

}  // namespace

std::unique_ptr<MidiSystem> openMidiSystem() { return std::make_unique<LinuxMidiSystem>(); }
