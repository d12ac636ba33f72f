#include "midi/linux_port_watch.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "midi/sender_names.h"
#ifdef VORLANE_HAVE_JACK
#include <jack/jack.h>
#endif

namespace {

using Clock = PortWatch::Clock;

/// The watch's port on the sequencer: it receives the announcements, and no
/// other program may connect to it.
constexpr unsigned kWatchCaps = SND_SEQ_PORT_CAP_WRITE;
constexpr unsigned kWatchType = SND_SEQ_PORT_TYPE_APPLICATION;

/// The announcements after which the list of ports may differ. A client
/// that starts or ends without ports changes nothing: listing the ports
/// starts one (and ends it), which must not wake the watch again.
bool changesPorts(const snd_seq_event_t& event) {
  switch (event.type) {
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
      return true;
    default:
      return false;
  }
}

void quietAlsa(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
               const char* /*format*/, ...) {}

/// A sequencer client that receives the announcements; null where the
/// sequencer cannot be reached.
snd_seq_t* announcementClient() {
  snd_lib_error_set_handler(quietAlsa);
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return nullptr;
  snd_seq_set_client_name(seq, kSenderClientName);
  const int port = snd_seq_create_simple_port(seq, kSenderPortName, kWatchCaps, kWatchType);
  if (port < 0 ||
      snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
    snd_seq_close(seq);
    return nullptr;
  }
  return seq;
}

/// Whether `revents` says a descriptor can give nothing more: an error, its
/// other end gone, or no longer open. Such a one is dropped from the poll,
/// which would otherwise return at once for ever.
bool broken(short revents) { return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; }

#ifdef VORLANE_HAVE_JACK
/// How often the watch tries to join a JACK server while it has none: one
/// that starts after the wait began, or again after a shutdown.
constexpr std::chrono::seconds kJackJoinInterval(1);
/// How long a JACK server may run no cycle before the watch takes it for
/// stuck and leaves its client unclosed: closing would wait for the server.
constexpr std::chrono::seconds kJackStuckAfter(2);

void quietJack(const char* /*message*/) {}

/// What JACK's threads share with the watch: through atomics only.
struct JackNews {
  /// The pipe end a change is written to.
  int pipeEnd = -1;
  /// Set once the server shut the watch's client down.
  std::atomic<bool> shutDown{false};
  /// When the server last ran a cycle, in Clock's ticks.
  std::atomic<Clock::rep> lastCycle{0};
};

/// Wakes the watch from one of JACK's threads: one byte into its pipe.
void wake(const JackNews& news) {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = write(news.pipeEnd, &byte, 1);
}

extern "C" void onPortRegistration(jack_port_id_t /*port*/, int /*registered*/, void* news) {
  wake(*static_cast<JackNews*>(news));
}

extern "C" void onJackShutdown(void* news) {
  static_cast<JackNews*>(news)->shutDown.store(true);
  wake(*static_cast<JackNews*>(news));
}

extern "C" int onJackCycle(jack_nframes_t /*frames*/, void* news) {
  static_cast<JackNews*>(news)->lastCycle.store(Clock::now().time_since_epoch().count());
  return 0;
}
#endif

class LinuxPortWatch : public PortWatch {
 public:
  LinuxPortWatch() : seq_(announcementClient()) {
    if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
#ifdef VORLANE_HAVE_JACK
    jackNews_.pipeEnd = pipe_[1];
#endif
    joinJack();
  }
  ~LinuxPortWatch() override {
    leaveJack();
    if (seq_ != nullptr) snd_seq_close(seq_);
    for (int end : pipe_) {
      if (end >= 0) close(end);
    }
  }
  LinuxPortWatch(const LinuxPortWatch&) = delete;
  LinuxPortWatch& operator=(const LinuxPortWatch&) = delete;

  PortWatchEnd waitForChange(Clock::time_point until, const std::atomic<int>& stop) override {
    while (stop.load() == 0) {
      if (followJack()) return PortWatchEnd::kChanged;
      const Clock::time_point now = Clock::now();
      if (now >= until) return PortWatchEnd::kDeadline;
      const auto slice = std::min<Clock::duration>(until - now, kWatchStopCheckInterval);
      std::vector<pollfd> fds = descriptors();
      if (fds.empty()) {
        // Nothing to hear: a timer, as where no system announces its ports.
        const PortWatchEnd end = polling_->waitForChange(now + slice, stop);
        if (end == PortWatchEnd::kLookAgain) return end;
        continue;
      }
      const int timeout =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
      const int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) return PortWatchEnd::kFailed;
      if (ready <= 0) continue;
      const bool dropped = dropBroken(fds);
      if (readWakeUps() || dropped) return PortWatchEnd::kChanged;
    }
    return PortWatchEnd::kStopped;
  }

 private:
  /// Joins the JACK server, if one runs; true when the watch now hears it.
  bool joinJack() {
#ifdef VORLANE_HAVE_JACK
    nextJackJoin_ = Clock::now() + kJackJoinInterval;
    if (pipe_[1] < 0) return false;
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    jack_ = jack_client_open(kSenderClientName, JackNoStartServer, nullptr);
    if (jack_ == nullptr) return false;
    jackNews_.shutDown.store(false);
    jackNews_.lastCycle.store(Clock::now().time_since_epoch().count());
    jack_set_port_registration_callback(jack_, onPortRegistration, &jackNews_);
    jack_set_process_callback(jack_, onJackCycle, &jackNews_);
    jack_on_shutdown(jack_, onJackShutdown, &jackNews_);
    if (jack_activate(jack_) != 0) leaveJack();
    return jack_ != nullptr;
#else
    return false;
#endif
  }

  /// Leaves the JACK server. The client of a stuck server is left as it is,
  /// since closing it would wait for the server; so is one the server shut
  /// down, whose closing crashes JACK's library once the server has gone.
  void leaveJack() {
#ifdef VORLANE_HAVE_JACK
    if (jack_ == nullptr) return;
    const Clock::time_point lastCycle{Clock::duration(jackNews_.lastCycle.load())};
    const bool stuck = Clock::now() - lastCycle > kJackStuckAfter;
    if (!stuck && !jackNews_.shutDown.load()) jack_client_close(jack_);
    jack_ = nullptr;
#endif
  }

  /// Leaves a JACK server that shut down, and joins one (again) when it is
  /// time to try; true when the watch joined one, whose ports are then news.
  bool followJack() {
#ifdef VORLANE_HAVE_JACK
    if (jack_ != nullptr && jackNews_.shutDown.load()) leaveJack();
    if (jack_ == nullptr && Clock::now() >= nextJackJoin_) return joinJack();
#endif
    return false;
  }

  std::vector<pollfd> descriptors() const {
    std::vector<pollfd> fds;
    if (seq_ != nullptr) {
      fds.resize(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN)));
      const int filled =
          snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
      fds.resize(static_cast<std::size_t>(std::max(filled, 0)));
    }
#ifdef VORLANE_HAVE_JACK
    if (jack_ != nullptr) fds.push_back({pipe_[0], POLLIN, 0});
#endif
    fds.erase(std::remove_if(fds.begin(), fds.end(),
                             [&](const pollfd& fd) {
                               return std::find(dropped_.begin(), dropped_.end(), fd.fd) !=
                                      dropped_.end();
                             }),
              fds.end());
    return fds;
  }

  /// Drops each of `fds` that can give nothing more from every later poll;
  /// true when there was one: what it would have told may have been a change.
  bool dropBroken(const std::vector<pollfd>& fds) {
    bool dropped = false;
    for (const pollfd& fd : fds) {
      if (!broken(fd.revents)) continue;
      dropped_.push_back(fd.fd);
      dropped = true;
    }
    return dropped;
  }

  /// Reads every announcement and wake-up waiting; true when one of them may
  /// have changed the list of ports.
  bool readWakeUps() {
    bool changed = false;
    char bytes[64];
    while (pipe_[0] >= 0 && read(pipe_[0], bytes, sizeof bytes) > 0) changed = true;
    while (seq_ != nullptr) {
      snd_seq_event_t* event = nullptr;
      const int read = snd_seq_event_input(seq_, &event);
      // A queue that overflowed lost announcements: any of them may have been one.
      if (read == -ENOSPC) changed = true;
      if (read < 0) break;
      if (event != nullptr && changesPorts(*event)) changed = true;
    }
    return changed;
  }

  snd_seq_t* const seq_;
  int pipe_[2] = {-1, -1};
  /// Descriptors that can give nothing more, left out of every poll.
  std::vector<int> dropped_;
#ifdef VORLANE_HAVE_JACK
  jack_client_t* jack_ = nullptr;
  JackNews jackNews_;
  Clock::time_point nextJackJoin_;
#endif
  /// While there is nothing to hear: neither sequencer nor JACK server.
  const std::unique_ptr<PortWatch> polling_ = pollingPortWatch();
};

}  // namespace

std::unique_ptr<PortWatch> watchLinuxPorts() { return std::make_unique<LinuxPortWatch>(); }
