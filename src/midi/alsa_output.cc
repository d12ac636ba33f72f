#include "midi/alsa_output.h"

#include <alsa/asoundlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "midi/alsa_raw_output.h"
#include "midi/alsa_sequencer_port.h"
#include "midi/card_output_state.h"
#include "midi/card_watched_port.h"
#include "midi/sender_names.h"

namespace {

/// The sequencer alsa-lib's configuration gives every program.
constexpr const char* kSequencerName = "default";
/// The kernel's sequencer device, which alsa-lib opens.
constexpr const char* kSequencerDevice = "/dev/snd/seq";

/// A port other programs may send to: writable, by subscription too.
constexpr unsigned kDestinationCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
/// The kinds of port listed: the MIDI ports of devices, synthesizers and
/// programs (not, say, a timer's or a system client's).
constexpr unsigned kListedTypes =
    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION;
/// What writes into a card's port when a program connected to it holds the
/// card's raw MIDI device: the kernel's bridge between the two, which drops
/// the rest of a message that does not fit the card's buffer.
constexpr const char* kKernelBridge = "the kernel's sequencer bridge";
/// jackd's name as a process, whose raw MIDI driver (-X raw) holds cards.
constexpr const char* kJackdProcess = "jackd";

/// alsa-lib prints its errors on standard error by default.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
           const char* /*format*/, ...) {}

/// True when the file at `path` holds `text` on some line.
bool fileMentions(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

/// Why the sequencer could not be opened, from alsa-lib's `error` and the device file.
MidiApiAnswer unreachable(int error) {
  const std::string words = std::string("cannot open ") + kSequencerDevice + ": " + snd_strerror(error);
  struct stat device {};
  const bool present = stat(kSequencerDevice, &device) == 0;
  if (error == -ENOENT && !present) {
    return {kAlsaApiName,
            sequencerModuleAvailable() ? MidiApiAnswer::Kind::kNoDevice
                                       : MidiApiAnswer::Kind::kNoKernelModule,
            words, ""};
  }
  if (error == -EACCES || error == -EPERM) {
    const group* owner = present ? getgrgid(device.st_gid) : nullptr;
    return {kAlsaApiName, MidiApiAnswer::Kind::kNoAccess, words,
            owner != nullptr ? owner->gr_name : ""};
  }
  return {kAlsaApiName, MidiApiAnswer::Kind::kFailed,
          std::string("cannot open the sequencer: ") + snd_strerror(error), ""};
}

class AlsaClient : public AlsaMidi {
 public:
  explicit AlsaClient(snd_seq_t* seq) : seq_(seq) {}
  ~AlsaClient() override { snd_seq_close(seq_); }
  AlsaClient(const AlsaClient&) = delete;
  AlsaClient& operator=(const AlsaClient&) = delete;

  std::vector<MidiPortInfo> outputPorts() const override {
    std::vector<MidiPortInfo> ports;
    forEachDestination([&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
      ports.push_back({sequencerPortName(client, port), kAlsaApiName,
                       addressText(*snd_seq_port_info_get_addr(port)),
                       "client " + std::to_string(snd_seq_client_info_get_client(client))});
    });
    return ports;
  }

  bool portLedTo(const BridgeRoute& route, LedToPort& led) const override {
    bool found = false;
    forEachDestination([&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
      if (found || !leadsTo(route, client, port)) return;
      RawMidiOutput raw;
      const bool card = rawMidiBehind(seq_, *snd_seq_port_info_get_addr(port), raw);
      if (route.program == BridgeProgram::kJackdRaw &&
          (!card || raw.card != route.card || raw.device != route.device ||
           raw.subdevice != route.subdevice)) {
        return;
      }
      led = {sequencerPortName(client, port), card ? raw : RawMidiOutput{}};
      found = true;
    });
    return found;
  }

  std::unique_ptr<MidiOutputPort> open(const MidiPortInfo& destination,
                                       PortError& error) override {
    snd_seq_addr_t address{};
    if (snd_seq_parse_address(seq_, &address, destination.address.c_str()) < 0 ||
        sequencerPortName(seq_, address) != destination.name) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    // A card's port that the kernel's bridge serves: straight to its raw
    // MIDI device, where a full buffer makes the write wait rather than
    // lose the rest of the message.
    RawMidiOutput raw;
    if (!rawMidiBehind(seq_, address, raw)) return openSequencerPort(seq_, address, destination.name, error);
    std::unique_ptr<MidiOutputPort> direct = openRawMidiOutput(raw, error);
    if (direct || error.fault != PortFault::kInUse) return direct;
    return openHeldCard(address, destination.name, raw, error);
  }

 private:
  /// Calls `visit(client, port)` for each port other programs may send MIDI
  /// to, in the sequencer's order (by client, then port).
  template <typename Visit>
  void forEachDestination(const Visit& visit) const {
    const int self = snd_seq_client_id(seq_);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int number = snd_seq_client_info_get_client(client);
      if (number == self) continue;
      snd_seq_port_info_set_client(port, number);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        if ((snd_seq_port_info_get_capability(port) & kDestinationCaps) != kDestinationCaps ||
            (snd_seq_port_info_get_type(port) & kListedTypes) == 0) {
          continue;
        }
        visit(client, port);
      }
    }
  }

  /// Whether `route`, as its names tell, leads to `port` of `client`.
  static bool leadsTo(const BridgeRoute& route, snd_seq_client_info_t* client,
                      const snd_seq_port_info_t* port) {
    const int clientNumber = snd_seq_client_info_get_client(client);
    const int portNumber = snd_seq_port_info_get_port(port);
    const std::string clientName = withoutTrailingBlanks(snd_seq_client_info_get_name(client));
    switch (route.program) {
      case BridgeProgram::kA2jmidid:
        return clientNumber == route.client &&
               withoutTrailingBlanks(snd_seq_port_info_get_name(port)) == route.portName;
      case BridgeProgram::kPipeWire:
        if (route.client >= 0) return clientNumber == route.client && portNumber == route.port;
        return !route.portName.empty() &&
               (route.portName == withoutTrailingBlanks(snd_seq_port_info_get_name(port)) ||
                route.portName ==
                    clientName + withoutTrailingBlanks(snd_seq_port_info_get_name(port)));
      case BridgeProgram::kJackdSequencer:
        return sameDashedName(route.clientName, clientName) && portNumber + 1 == route.portOrdinal;
      case BridgeProgram::kJackdRaw:
        // The card's own ports; the raw MIDI device behind each tells which
        // (asked only of these: each asking opens the card's control device).
        return snd_seq_client_info_get_card(client) == route.card;
      case BridgeProgram::kNone:
        break;
    }
    return false;
  }

  /// A card's port at `address`, named `name`, whose raw MIDI device `raw`
  /// is held: by the kernel's bridge, for the programs connected to the
  /// port (then written through the port, watched at the card, so that the
  /// bridge never gets more than the card's buffer holds), or by a program
  /// that opened the device itself (then kInUse, naming it).
  std::unique_ptr<MidiOutputPort> openHeldCard(const snd_seq_addr_t& address,
                                               const std::string& name, const RawMidiOutput& raw,
                                               PortError& error) {
    const std::vector<std::string> bridges = clientsWritingTo(address);
    if (bridges.empty()) {
      error = heldByAProgram(raw);
      return nullptr;
    }
    std::unique_ptr<MidiOutputPort> port = openSequencerPort(seq_, address, name, error);
    if (!port) return nullptr;
    std::string holders;
    for (std::size_t i = 0; i < bridges.size(); ++i) {
      holders += (i == 0 ? "" : i + 1 == bridges.size() ? " and " : ", ") + bridges[i];
    }
    return watchAtTheCard(std::move(port), raw, kKernelBridge,
                          "the card's sequencer port, as " + holders +
                              (bridges.size() > 1 ? " are" : " is") +
                              " connected to it and the kernel holds its raw MIDI device " +
                              raw.deviceName() + " for them; each message whole in the card's "
                              "buffer before the next");
  }

  /// The clients connected into the port at `address`, as "NAME (client N)".
  std::vector<std::string> clientsWritingTo(const snd_seq_addr_t& address) const {
    std::vector<std::string> clients;
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_query_subscribe_set_root(query, &address);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca(&client);
    for (int index = 0;; ++index) {
      snd_seq_query_subscribe_set_index(query, index);
      if (snd_seq_query_port_subscribers(seq_, query) < 0) break;
      const snd_seq_addr_t sender = *snd_seq_query_subscribe_get_addr(query);
      if (snd_seq_get_any_client_info(seq_, sender.client, client) < 0) continue;
      clients.push_back(withoutTrailingBlanks(snd_seq_client_info_get_name(client)) +
                        " (client " + std::to_string(sender.client) + ")");
    }
    return clients;
  }

  /// kInUse for `raw`, held by a program that opened it: named, with the
  /// cure, where the kernel shows which program it is.
  static PortError heldByAProgram(const RawMidiOutput& raw) {
    CardOutputState state;
    const std::string program =
        readCardOutputState(raw, state) && state.open ? processName(state.ownerPid) : "";
    if (program.empty()) return {PortFault::kInUse, "", false};
    const std::string holder = program + " (process " + std::to_string(state.ownerPid) +
                               "), which has its raw MIDI device " + raw.deviceName() + " open";
    if (program == kJackdProcess) {
      return {PortFault::kInUse,
              holder + " (jackd -X raw, its raw MIDI driver): start jackd with -X seq in its "
                       "place, or stop it, then try again",
              false};
    }
    return {PortFault::kInUse, holder + ": close it and try again", false};
  }

  snd_seq_t* const seq_;
};

}  // namespace

bool sequencerModuleAvailable() {
  utsname system{};
  if (uname(&system) != 0) return true;  // not known: the usual advice stands
  // The module's file, or its line in the list of what is built in.
  const std::string module = "/snd-seq.ko";
  for (const char* folder : {"/lib/modules/", "/usr/lib/modules/"}) {
    const std::string modules = std::string(folder) + system.release + "/";
    if (fileMentions(modules + "modules.dep", module) ||
        fileMentions(modules + "modules.builtin", module)) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<AlsaMidi> AlsaMidi::join(MidiApiAnswer& answer) {
  snd_lib_error_set_handler(quiet);
  snd_seq_t* seq = nullptr;
  const int opened = snd_seq_open(&seq, kSequencerName, SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (opened < 0) {
    answer = unreachable(opened);
    return nullptr;
  }
  snd_seq_set_client_name(seq, kSenderClientName);
  answer = {kAlsaApiName, MidiApiAnswer::Kind::kNoPort, "", ""};
  return std::make_unique<AlsaClient>(seq);
}
