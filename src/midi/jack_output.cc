#include "midi/jack_output.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "midi/sender_names.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCheckClientName = "vorlane-send-check";
constexpr const char* kCheckPortName = "in";

/// Cycles to wait for JACK to pass a message on, or to put a connection in
/// force: the server applies a connection when a cycle begins and passes a
/// message on to the destination's client in the cycle it was written in or,
/// for a server that runs clients a cycle late, the next; three cover both.
constexpr std::uint64_t kDeliveryCycles = 3;
/// Longest time without a single cycle: a server that runs none for this long
/// is gone (stopped, killed or stuck), and a run must end by itself.
constexpr std::chrono::seconds kCycleTimeout(2);
/// Cycles after a message reached the check client in which it would arrive
/// there again if JACK passed it on twice.
constexpr std::uint64_t kRepeatCycles = 2;
/// Cycles a message may wait for room in the port's buffer, which an empty
/// buffer always has unless the message is larger than the buffer.
constexpr std::uint64_t kRoomCycles = 16;
constexpr std::chrono::microseconds kPollInterval(200);

/// A running FNV-1a hash of the bytes of the messages sent, and of those the
/// check client received: a message lost and another passed on twice show
/// although the count is right.
constexpr std::uint64_t kHashStart = 0xCBF29CE484222325;
constexpr std::uint64_t kHashPrime = 0x100000001B3;

std::uint64_t hashOn(std::uint64_t hash, const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kHashPrime;
  return hash;
}

/// libjack prints its errors and notes on standard error by default.
void quiet(const char* /*text*/) {}

/// What the sending thread and JACK's threads share: written by one side and
/// read by the other through atomics only.
struct Shared {
  /// The output port, set before the client is activated.
  jack_port_t* port = nullptr;
  /// The message waiting for a cycle: its bytes (written by the sending thread
  /// only while `pendingSize` is 0) and its size (0 when none waits).
  std::vector<std::uint8_t> pending;
  std::atomic<std::size_t> pendingSize{0};
  /// Set once the server shut this client down; the client then may only be closed.
  std::atomic<bool> serverGone{false};
  /// Set once the server ran no cycle for kCycleTimeout: it answers no request
  /// either, so the client is left as it is rather than waited for.
  std::atomic<bool> serverStuck{false};
  /// Process cycles begun since activation.
  std::atomic<std::uint64_t> cycles{0};
  /// The largest message the port's buffer could take in the latest cycle.
  std::atomic<std::size_t> room{0};
  /// The bytes of the messages written into a cycle.
  std::atomic<std::uint64_t> writtenBytes{0};
};

/// A second client of the sender's own that listens to its output port as the
/// destination does, in a thread and a place in JACK's graph of its own. A
/// message it does not get, JACK lost on its way: a server that runs its
/// clients too late (xruns, above all without realtime scheduling) can pass
/// a cycle's messages to none of them.
struct Check {
  jack_client_t* client = nullptr;
  /// The input port, set before the client is activated.
  jack_port_t* port = nullptr;
  /// Bytes that reached the port, and their hash (updated first). Bytes, not
  /// events: a JACK library may pass a message on in pieces (PipeWire's cuts
  /// a long SysEx message into events of a few bytes), and the bytes and
  /// their order tell what was passed on, whatever the pieces.
  std::atomic<std::uint64_t> receivedBytes{0};
  std::atomic<std::uint64_t> hash{kHashStart};
};

int onProcess(jack_nframes_t frames, void* data) {
  Shared& shared = *static_cast<Shared*>(data);
  void* buffer = jack_port_get_buffer(shared.port, frames);
  jack_midi_clear_buffer(buffer);
  const std::size_t room = jack_midi_max_event_size(buffer);
  const std::size_t size = shared.pendingSize.load(std::memory_order_acquire);
  // Whole or not at all: a message that does not fit waits for the next cycle.
  if (size > 0 && size <= room &&
      jack_midi_event_write(buffer, 0, shared.pending.data(), size) == 0) {
    shared.writtenBytes.fetch_add(size, std::memory_order_release);
    shared.pendingSize.store(0, std::memory_order_release);
  }
  shared.room.store(room);
  shared.cycles.fetch_add(1, std::memory_order_release);
  return 0;
}

void onShutdown(jack_status_t /*code*/, const char* /*reason*/, void* data) {
  static_cast<Shared*>(data)->serverGone.store(true);
}

int onCheckCycle(jack_nframes_t frames, void* data) {
  Check& check = *static_cast<Check*>(data);
  void* buffer = jack_port_get_buffer(check.port, frames);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  std::uint64_t hash = check.hash.load(std::memory_order_relaxed);
  std::uint64_t bytes = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    hash = hashOn(hash, event.buffer, event.size);
    bytes += event.size;
  }
  check.hash.store(hash, std::memory_order_release);
  check.receivedBytes.fetch_add(bytes, std::memory_order_release);
  return 0;
}

PortError gone() { return {PortFault::kGone, ""}; }

/// The server libjack joins, as it chooses it: the one JACK_DEFAULT_SERVER
/// names, or "default", of this user, since each user runs servers of their
/// own unless JACK_PROMISCUOUS_SERVER (set for every user alike) shares them.
std::string serverIdentity() {
  const char* named = std::getenv("JACK_DEFAULT_SERVER");
  const std::string server =
      std::string("server ") + (named != nullptr && named[0] != '\0' ? named : "default");
  if (std::getenv("JACK_PROMISCUOUS_SERVER") != nullptr) return server + " shared by users";
  return server + " of user " + std::to_string(geteuid());
}

class JackPort : public MidiOutputPort {
 public:
  /// Sends through `client`'s port in `shared` to `destination`; `check`, when
  /// there is one, is connected to the same port.
  JackPort(jack_client_t* client, Shared& shared, Check& check, std::string destination)
      : client_(client), shared_(shared), check_(check), destination_(std::move(destination)) {}
  ~JackPort() override {
    if (shared_.serverGone.load() || shared_.serverStuck.load()) return;
    if (check_.client != nullptr) jack_deactivate(check_.client);
    jack_deactivate(client_);
    jack_port_unregister(client_, shared_.port);
  }
  JackPort(const JackPort&) = delete;
  JackPort& operator=(const JackPort&) = delete;

  bool send(const std::uint8_t* message, std::size_t size, PortError& error) override {
    if (size == 0) return true;
    if (shared_.serverGone.load() || shared_.serverStuck.load()) {
      error = gone();
      return false;
    }
    shared_.pending.assign(message, message + size);
    shared_.pendingSize.store(size, std::memory_order_release);
    const Wait wait =
        awaitCycles([&] { return shared_.pendingSize.load(std::memory_order_acquire) == 0; },
                    shared_.cycles.load(std::memory_order_acquire), kRoomCycles);
    // Taken back unless a cycle took it meanwhile.
    std::size_t expected = size;
    if (wait == Wait::kDone || !shared_.pendingSize.compare_exchange_strong(expected, 0)) {
      // The message went out; a loss on its way shows at the next check.
      sentHash_ = hashOn(sentHash_, message, size);
      if (!passedOn(lost_)) lostAfter_ = true;
      return true;
    }
    if (wait == Wait::kServerGone) {
      error = gone();
    } else {
      error = {PortFault::kFailed, "the message of " + std::to_string(size) +
                                       " bytes does not fit in a JACK cycle, which takes " +
                                       std::to_string(shared_.room.load()) + " bytes"};
    }
    return false;
  }

  bool stillThere(PortError& error) override {
    if (lostAfter_) {
      error = lost_;
      return false;
    }
    const bool there = !shared_.serverGone.load() && !shared_.serverStuck.load() &&
                       jack_port_by_name(client_, destination_.c_str()) != nullptr &&
                       jack_port_connected_to(shared_.port, destination_.c_str()) != 0;
    if (!there) error = gone();
    return there;
  }

  bool finish(PortError& error) override {
    const bool delivered = awaitCycles([] { return false; }, shared_.cycles.load(),
                                       kDeliveryCycles) == Wait::kCyclesPassed;
    if (!delivered) error = gone();
    return delivered;
  }

  std::vector<std::string> otherSenders() override {
    std::vector<std::string> others;
    jack_port_t* destination = jack_port_by_name(client_, destination_.c_str());
    if (destination == nullptr || shared_.serverGone.load()) return others;
    const char** connections = jack_port_get_all_connections(client_, destination);
    if (connections == nullptr) return others;
    const std::string ours = jack_port_name(shared_.port);
    for (const char** name = connections; *name != nullptr; ++name) {
      if (ours != *name) others.emplace_back(*name);
    }
    jack_free(connections);
    return others;
  }

 private:
  /// Whether the check client got every byte written so far, once each, in order,
  /// waiting a few cycles for it; sets `error` when not. True when the server
  /// went away meanwhile: the message was written into a cycle.
  bool passedOn(PortError& error) {
    if (check_.client == nullptr) return true;
    const std::uint64_t written = shared_.writtenBytes.load(std::memory_order_acquire);
    auto received = [&] { return check_.receivedBytes.load(std::memory_order_acquire); };
    Wait wait = awaitCycles([&] { return received() >= written; },
                            shared_.cycles.load(std::memory_order_acquire), kDeliveryCycles);
    // A cycle of this client's that JACK skipped leaves the message in the
    // port for the next one to read again: it shows in the cycles that follow.
    if (wait == Wait::kDone) {
      wait = awaitCycles([] { return false; }, shared_.cycles.load(std::memory_order_acquire),
                         kRepeatCycles);
    }
    // The message is in JACK's hands: whether it got through is not known
    // once the server is gone, which the check before the next message tells.
    if (wait == Wait::kServerGone) return true;
    if (received() == written && check_.hash.load(std::memory_order_acquire) == sentHash_) {
      return true;
    }
    const std::uint64_t count = received();
    const char* what = count < written   ? "lost it on its way"
                       : count > written ? "passed it on twice"
                                         : "lost a message and passed another on twice";
    error = {PortFault::kLostOnItsWay,
             std::string("JACK ") + what + ": the server runs its clients too late (xruns)"};
    return false;
  }

  /// How a wait for cycles ended.
  enum class Wait { kDone, kCyclesPassed, kServerGone };

  /// Waits until `done` holds, or until `count` cycles after cycle `from` have
  /// begun, or until the server went away or ran no cycle for kCycleTimeout.
  template <typename Condition>
  Wait awaitCycles(const Condition& done, std::uint64_t from, std::uint64_t count) {
    std::uint64_t seen = from;
    Clock::time_point lastCycleAt = Clock::now();
    while (!done()) {
      if (shared_.serverGone.load() || shared_.serverStuck.load()) return Wait::kServerGone;
      const std::uint64_t now = shared_.cycles.load(std::memory_order_acquire);
      if (now >= from + count) return Wait::kCyclesPassed;
      if (now != seen) {
        seen = now;
        lastCycleAt = Clock::now();
      } else if (Clock::now() - lastCycleAt > kCycleTimeout) {
        shared_.serverStuck.store(true);
        return Wait::kServerGone;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return Wait::kDone;
  }

  jack_client_t* const client_;
  Shared& shared_;
  Check& check_;
  /// Set once the check client found that JACK lost a message sent or passed
  /// it on twice, with what it found.
  bool lostAfter_ = false;
  PortError lost_;
  /// The hash of every message sent.
  std::uint64_t sentHash_ = kHashStart;
  const std::string destination_;
};

class JackClient : public JackMidi {
 public:
  explicit JackClient(jack_client_t* client) : client_(client) {
    jack_set_process_callback(client_, onProcess, &shared_);
    jack_on_info_shutdown(client_, onShutdown, &shared_);
  }
  /// Closes the clients, unless the server is stuck (closing would wait for
  /// it) or shut down (closing a client of a server that has gone, or been
  /// restarted since, crashes JACK's library).
  ~JackClient() override {
    if (shared_.serverStuck.load() || shared_.serverGone.load()) return;
    if (check_.client != nullptr) jack_client_close(check_.client);
    jack_client_close(client_);
  }
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  std::vector<MidiPortInfo> inputPorts() const override {
    std::vector<MidiPortInfo> inputs;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (ports == nullptr) return inputs;
    const std::string server = serverIdentity();
    for (const char** name = ports; *name != nullptr; ++name) {
      // Not a destination: the check client of a vorlane-send at work.
      if (std::string(*name).rfind(kCheckClientName, 0) != 0) {
        inputs.push_back({*name, kJackApiName, "", server, aliasesOf(*name)});
      }
    }
    jack_free(ports);
    return inputs;
  }

  std::unique_ptr<MidiOutputPort> open(const std::string& destination, PortError& error) override {
    if (shared_.serverGone.load() || jack_port_by_name(client_, destination.c_str()) == nullptr) {
      error = gone();
      return nullptr;
    }
    shared_.port =
        jack_port_register(client_, kSenderPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (shared_.port == nullptr) {
      error = {PortFault::kFailed, "JACK refused to make an output port"};
      return nullptr;
    }
    if (jack_activate(client_) != 0) {
      jack_port_unregister(client_, shared_.port);
      error = {PortFault::kFailed, "JACK refused to run this client"};
      return nullptr;
    }
    auto port = std::make_unique<JackPort>(client_, shared_, check_, destination);
    const int connected = jack_connect(client_, jack_port_name(shared_.port), destination.c_str());
    // The destination may have gone meanwhile; then connecting fails too.
    if (connected != 0 && !port->stillThere(error)) return nullptr;
    if (connected != 0) {
      error = {PortFault::kFailed, "JACK refused to connect to it"};
      return nullptr;
    }
    startCheck();
    // The connections are in force once a cycle has begun after they were made.
    if (!port->finish(error) || !port->stillThere(error)) return nullptr;
    return port;
  }

 private:
  /// The JACK aliases of the port `name` (a bridge's tell where it leads).
  std::vector<std::string> aliasesOf(const char* name) const {
    std::vector<std::string> aliases;
    jack_port_t* port = jack_port_by_name(client_, name);
    if (port == nullptr) return aliases;
    const int size = jack_port_name_size();
    std::vector<char> first(static_cast<std::size_t>(size), '\0');
    std::vector<char> second(static_cast<std::size_t>(size), '\0');
    char* buffers[2] = {first.data(), second.data()};
    const int count = jack_port_get_aliases(port, buffers);
    for (int i = 0; i < count && i < 2; ++i) aliases.emplace_back(buffers[i]);
    return aliases;
  }

  /// Starts the check client on the output port; without it (JACK refused
  /// it), messages go out unchecked.
  void startCheck() {
    check_.client = jack_client_open(kCheckClientName, JackNoStartServer, nullptr);
    if (check_.client == nullptr) return;
    check_.port = jack_port_register(check_.client, kCheckPortName, JACK_DEFAULT_MIDI_TYPE,
                                     JackPortIsInput, 0);
    if (check_.port != nullptr) jack_set_process_callback(check_.client, onCheckCycle, &check_);
    if (check_.port == nullptr || jack_activate(check_.client) != 0 ||
        jack_connect(check_.client, jack_port_name(shared_.port), jack_port_name(check_.port)) !=
            0) {
      jack_client_close(check_.client);
      check_.client = nullptr;
    }
  }

  jack_client_t* const client_;
  Shared shared_;
  Check check_;
};

}  // namespace

std::unique_ptr<JackMidi> JackMidi::join() {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_client_t* client = jack_client_open(kSenderClientName, JackNoStartServer, nullptr);
  if (client == nullptr) return nullptr;
  return std::make_unique<JackClient>(client);
}
