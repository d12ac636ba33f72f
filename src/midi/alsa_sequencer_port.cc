#include "midi/alsa_sequencer_port.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "midi/alsa_client_pool.h"
#include "midi/alsa_raw_output.h"
#include "midi/sender_names.h"
#include "sysex/sysex_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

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

bool sameAddress(const snd_seq_addr_t& a, const snd_seq_addr_t& b) {
  return a.client == b.client && a.port == b.port;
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
      others.push_back(sequencerPortName(seq_, sender) + " " + addressText(sender));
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
  bool destinationThere() { return sequencerPortName(seq_, destination_) == name_; }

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

}  // namespace

std::string addressText(const snd_seq_addr_t& address) {
  return std::to_string(address.client) + ":" + std::to_string(address.port);
}

std::string sequencerPortName(snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
  return withoutTrailingBlanks(std::string(snd_seq_client_info_get_name(client)) + ":" +
                               snd_seq_port_info_get_name(port));
}

std::string sequencerPortName(snd_seq_t* seq, const snd_seq_addr_t& address) {
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  if (snd_seq_get_any_client_info(seq, address.client, client) < 0 ||
      snd_seq_get_any_port_info(seq, address.client, address.port, port) < 0) {
    return "";
  }
  return sequencerPortName(client, port);
}

std::unique_ptr<MidiOutputPort> openSequencerPort(snd_seq_t* seq,
                                                  const snd_seq_addr_t& destination,
                                                  const std::string& name, PortError& error) {
  const int own = snd_seq_create_simple_port(seq, kSenderPortName, kOwnCaps, kOwnType);
  if (own < 0) {
    error = {PortFault::kFailed,
             std::string("the sequencer refused this client a port: ") + snd_strerror(own)};
    return nullptr;
  }
  const snd_seq_addr_t from{static_cast<unsigned char>(snd_seq_client_id(seq)),
                            static_cast<unsigned char>(own)};
  auto port = std::make_unique<AlsaPort>(seq, from, destination, name);
  if (!port->connect(error)) return nullptr;
  return port;
}
