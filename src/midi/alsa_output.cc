#include "midi/alsa_output.h"

#include <alsa/asoundlib.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "midi/alsa_client_pool.h"
#include "midi/alsa_raw_output.h"
#include "midi/card_output_state.h"
#include "midi/card_watched_port.h"
#include "midi/sender_names.h"
#include "sysex/sysex_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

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
/// The sending port. READ: it sends through the subscription this client makes
/// itself; without SUBS_READ no other program can connect it to a second
/// destination, so a message goes to the one destination or nowhere. WRITE:
/// it receives the sequencer's announcements and the notice that one of its
/// subscriptions was removed; without SUBS_WRITE no program connects into it.
constexpr unsigned kOwnCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE;
constexpr unsigned kOwnType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

/// The bytes of one cell of the sequencer's queues: an event takes one, and
/// its variable-length data as many more as they fill.
constexpr std::size_t kCellBytes = sizeof(snd_seq_event_t);
constexpr std::chrono::milliseconds kRoomPollInterval(1);
/// Time given to the kernel to finish what removed the subscription: a
/// program that ends loses its subscriptions a moment before its ports and
/// its client are announced gone.
constexpr std::chrono::milliseconds kExitSettleTime(100);

/// What writes into a card's port when a program connected to it holds the
/// card's raw MIDI device: the kernel's bridge between the two, which drops
/// the rest of a message that does not fit the card's buffer.
constexpr const char* kKernelBridge = "the kernel's sequencer bridge";
/// jackd's name as a process, whose raw MIDI driver (-X raw) holds cards.
constexpr const char* kJackdProcess = "jackd";

/// alsa-lib prints its errors on standard error by default.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
           const char* /*format*/, ...) {}

std::string addressText(const snd_seq_addr_t& address) {
  return std::to_string(address.client) + ":" + std::to_string(address.port);
}

bool sameAddress(const snd_seq_addr_t& a, const snd_seq_addr_t& b) {
  return a.client == b.client && a.port == b.port;
}

/// "CLIENT:PORT" from the names the sequencer holds, without the blanks some
/// kernel clients pad them with.
std::string portName(snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
  return withoutTrailingBlanks(std::string(snd_seq_client_info_get_name(client)) + ":" +
                               snd_seq_port_info_get_name(port));
}

/// The name of the port at `address`; empty when there is none.
std::string portName(snd_seq_t* seq, const snd_seq_addr_t& address) {
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  if (snd_seq_get_any_client_info(seq, address.client, client) < 0 ||
      snd_seq_get_any_port_info(seq, address.client, address.port, port) < 0) {
    return "";
  }
  return portName(client, port);
}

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

class AlsaPort : public MidiOutputPort {
 public:
  /// Sends from `own`, a port of this client, to `destination`, named `name`.
  AlsaPort(snd_seq_t* seq, snd_seq_addr_t own, snd_seq_addr_t destination, std::string name)
      : seq_(seq),
        descriptor_(descriptorOf(seq)),
        own_(own),
        destination_(destination),
        name_(std::move(name)) {}
  /// Deletes the port, and with it the subscription: every message sent is
  /// in the destination's hands already (see finish()).
  ~AlsaPort() override { snd_seq_delete_simple_port(seq_, own_.port); }
  AlsaPort(const AlsaPort&) = delete;
  AlsaPort& operator=(const AlsaPort&) = delete;

  /// Subscribes the port to the destination and listens to the sequencer's
  /// announcements; false with `error` set when it cannot.
  bool connect(PortError& error) {
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_port_subscribe_set_sender(subscription, &own_);
    snd_seq_port_subscribe_set_dest(subscription, &destination_);
    const int result = snd_seq_subscribe_port(seq_, subscription);
    if (result < 0) {
      error = destinationThere() ? PortError{PortFault::kFailed,
                                             std::string("the sequencer refused to connect to it: ") +
                                                 snd_strerror(result)}
                                 : PortError{PortFault::kGone, ""};
      return false;
    }
    // Without the announcements the subscription's own state still tells.
    snd_seq_connect_from(seq_, own_.port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    return stillThere(error);
  }

  bool send(const std::uint8_t* message, std::size_t size, PortError& error) override {
    if (size == 0) return true;
    if (message[0] != kSysexStart) {
      error = {PortFault::kFailed, "this port sends SysEx messages only"};
      return false;
    }
    // One event holds the whole message, written straight to the kernel,
    // past alsa-lib's output buffer: a message the kernel refused is not left
    // there to go out later.
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, own_.port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    // alsa-lib only reads the bytes, through a pointer to non-const.
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(size), const_cast<std::uint8_t*>(message));
    if (!awaitRoom(size, error)) return false;
    // The kernel delivers the event whole or not at all.
    const int result = snd_seq_event_output_direct(seq_, &event);
    if (result >= 0) return true;
    if (!stillThere(error)) return false;
    // A queue found full is emptied by the kernel, so the messages that
    // waited in it are lost as well: sending this one again cannot mend that.
    const bool full = result == -EAGAIN || result == -ENOMEM;
    error = {PortFault::kFailed,
             std::string(full ? "its program's queue was full, and the sequencer threw away "
                                "the messages waiting in it: "
                              : "the sequencer refused it: ") +
                 snd_strerror(result)};
    return false;
  }

  bool stillThere(PortError& error) override {
    if (lost_ == PortFault::kNone) {
      readNotices();
      if (subscribed() && !removed_ && !exited_) return true;
      std::this_thread::sleep_for(kExitSettleTime);
      readNotices();
      lost_ = !exited_ && destinationThere() ? PortFault::kRemoved : PortFault::kGone;
    }
    error = {lost_, ""};
    return false;
  }

  void watchStop(const std::atomic<int>& stop) override { stop_ = &stop; }

  // Each message is in the destination's hands once written: a program's
  // queue, or a kernel client that takes it at once (a virtual card's port;
  // a card's own port is sent to through its raw MIDI device instead).
  bool finish(PortError& /*error*/) override { return true; }

  std::vector<std::string> otherSenders() override {
    std::vector<std::string> others;
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_query_subscribe_set_root(query, &destination_);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
    for (int index = 0;; ++index) {
      snd_seq_query_subscribe_set_index(query, index);
      if (snd_seq_query_port_subscribers(seq_, query) < 0) break;
      const snd_seq_addr_t sender = *snd_seq_query_subscribe_get_addr(query);
      if (sameAddress(sender, own_)) continue;
      others.push_back(portName(seq_, sender) + " " + addressText(sender));
    }
    return others;
  }

 private:
  static int descriptorOf(snd_seq_t* seq) {
    pollfd descriptor{-1, 0, 0};
    snd_seq_poll_descriptors(seq, &descriptor, 1, POLLIN);
    return descriptor.fd;
  }

  /// Waits until the destination's queue has room for a message of `size`
  /// bytes and for others' events beside it (a kernel client, a device's
  /// port, has no queue and takes it at once): a queue that overflows loses
  /// what waits in it, ours and others'. False with `error`
  /// set when the destination went, or its program made no room for the
  /// message within kStallLimit (reading a little now and then does not
  /// put that off), or (kNone) when the stop request came first.
  bool awaitRoom(std::size_t size, PortError& error) {
    const int cells = static_cast<int>(1 + (size + kCellBytes - 1) / kCellBytes);
    const Clock::time_point deadline = Clock::now() + kStallLimit;
    SequencerQueueRoom room;
    while (sequencerQueueRoom(descriptor_, destination_.client, room) && room.size > 0 &&
           room.free < cellsToAwait(cells, room.size)) {
      if (room.size < cells) {
        error = {PortFault::kFailed, "its program's queue holds " +
                                         std::to_string(room.size * kCellBytes) +
                                         " bytes, too few for the message"};
        return false;
      }
      if (!stillThere(error)) return false;
      if (stop_ != nullptr && stop_->load() != 0) {
        error = {PortFault::kNone, ""};
        return false;
      }
      if (Clock::now() >= deadline) {
        error = {PortFault::kStalled, "its program's full queue had no room for it for " +
                                         std::to_string(kStallLimit.count()) + " s"};
        return false;
      }
      std::this_thread::sleep_for(kRoomPollInterval);
    }
    return true;
  }

  /// Whether the subscription from this port to the destination is in force.
  bool subscribed() {
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_port_subscribe_set_sender(subscription, &own_);
    snd_seq_port_subscribe_set_dest(subscription, &destination_);
    return snd_seq_get_port_subscription(seq_, subscription) == 0;
  }

  /// Whether a port of the destination's name is at its address.
  bool destinationThere() { return portName(seq_, destination_) == name_; }

  /// Reads what the sequencer told this client since the last look: a
  /// subscription of its own removed, a client or a port that went away.
  /// Notices lost to a full queue are lost: the subscription's state still tells.
  void readNotices() {
    while (true) {
      snd_seq_event_t* event = nullptr;
      const int result = snd_seq_event_input(seq_, &event);
      if (result == -ENOSPC) continue;
      if (result < 0 || event == nullptr) return;
      switch (event->type) {
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
          if (sameAddress(event->data.connect.sender, own_) &&
              sameAddress(event->data.connect.dest, destination_)) {
            removed_ = true;
          }
          break;
        case SND_SEQ_EVENT_CLIENT_EXIT:
          if (event->data.addr.client == destination_.client) exited_ = true;
          break;
        case SND_SEQ_EVENT_PORT_EXIT:
          if (sameAddress(event->data.addr, destination_)) exited_ = true;
          break;
        default:
          break;
      }
    }
  }

  snd_seq_t* const seq_;
  /// The sequencer's file descriptor, for what alsa-lib does not ask.
  const int descriptor_;
  const snd_seq_addr_t own_;
  const snd_seq_addr_t destination_;
  const std::string name_;
  /// The sequencer said the subscription was removed, or the destination left.
  bool removed_ = false;
  bool exited_ = false;
  /// Once the subscription is lost, how: it stays lost.
  PortFault lost_ = PortFault::kNone;
  /// The stop request, once the sender hands it over.
  const std::atomic<int>* stop_ = nullptr;
};

class AlsaClient : public AlsaMidi {
 public:
  explicit AlsaClient(snd_seq_t* seq) : seq_(seq) {}
  ~AlsaClient() override { snd_seq_close(seq_); }
  AlsaClient(const AlsaClient&) = delete;
  AlsaClient& operator=(const AlsaClient&) = delete;

  std::vector<MidiPortInfo> outputPorts() const override {
    std::vector<MidiPortInfo> ports;
    forEachDestination([&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
      ports.push_back({portName(client, port), kAlsaApiName,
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
      led = {portName(client, port), card ? raw : RawMidiOutput{}};
      found = true;
    });
    return found;
  }

  std::unique_ptr<MidiOutputPort> open(const MidiPortInfo& destination,
                                       PortError& error) override {
    snd_seq_addr_t address{};
    if (snd_seq_parse_address(seq_, &address, destination.address.c_str()) < 0 ||
        portName(seq_, address) != destination.name) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    // A card's port that the kernel's bridge serves: straight to its raw
    // MIDI device, where a full buffer makes the write wait rather than
    // lose the rest of the message.
    RawMidiOutput raw;
    if (!rawMidiBehind(seq_, address, raw)) return openSubscribed(address, destination.name, error);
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
        return true;  // the raw MIDI device behind the port tells
      case BridgeProgram::kNone:
        break;
    }
    return false;
  }

  /// Subscribes a port of this client to the port at `address`, named `name`.
  std::unique_ptr<MidiOutputPort> openSubscribed(const snd_seq_addr_t& address,
                                                 const std::string& name, PortError& error) {
    const int own = snd_seq_create_simple_port(seq_, kSenderPortName, kOwnCaps, kOwnType);
    if (own < 0) {
      error = {PortFault::kFailed,
               std::string("the sequencer refused this client a port: ") + snd_strerror(own)};
      return nullptr;
    }
    const snd_seq_addr_t from{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                              static_cast<unsigned char>(own)};
    auto port = std::make_unique<AlsaPort>(seq_, from, address, name);
    if (!port->connect(error)) return nullptr;
    return port;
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
    std::unique_ptr<MidiOutputPort> port = openSubscribed(address, name, error);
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
