#include "midi/linux_port_watch.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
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

#ifdef VORLANE_HAVE_JACK
void quietJack(const char* /*message*/) {}

/// Wakes the watch from JACK's notification thread: one byte into its pipe.
void wake(int pipeEnd) {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = write(pipeEnd, &byte, 1);
}

extern "C" void onPortRegistration(jack_port_id_t /*port*/, int /*registered*/, void* pipeEnd) {
  wake(*static_cast<int*>(pipeEnd));
}

extern "C" void onJackShutdown(void* pipeEnd) { wake(*static_cast<int*>(pipeEnd)); }
#endif

class LinuxPortWatch : public PortWatch {
 public:
  LinuxPortWatch() : seq_(announcementClient()) {
    if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
    joinJack();
  }
  ~LinuxPortWatch() override {
#ifdef VORLANE_HAVE_JACK
    if (jack_ != nullptr) jack_client_close(jack_);
#endif
    if (seq_ != nullptr) snd_seq_close(seq_);
    for (int end : pipe_) {
      if (end >= 0) close(end);
    }
  }
  LinuxPortWatch(const LinuxPortWatch&) = delete;
  LinuxPortWatch& operator=(const LinuxPortWatch&) = delete;

  bool waitForChange(Clock::time_point until, const std::atomic<int>& stop) override {
    if (seq_ == nullptr && !jackWatched_) return polling_->waitForChange(until, stop);
    std::vector<pollfd> fds = descriptors();
    while (stop.load() == 0) {
      const Clock::time_point now = Clock::now();
      if (now >= until) return false;
      const auto slice = std::min<Clock::duration>(until - now, kStopCheckInterval);
      const int timeout =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
      if (poll(fds.data(), fds.size(), timeout) > 0 && readWakeUps()) return true;
    }
    return false;
  }

 private:
  void joinJack() {
#ifdef VORLANE_HAVE_JACK
    if (pipe_[1] < 0) return;
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    jack_ = jack_client_open(kSenderClientName, JackNoStartServer, nullptr);
    if (jack_ == nullptr) return;
    jack_set_port_registration_callback(jack_, onPortRegistration, &pipe_[1]);
    jack_on_shutdown(jack_, onJackShutdown, &pipe_[1]);
    jackWatched_ = jack_activate(jack_) == 0;
#endif
  }

  std::vector<pollfd> descriptors() const {
    std::vector<pollfd> fds;
    if (seq_ != nullptr) {
      fds.resize(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN)));
      const int filled =
          snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
      fds.resize(static_cast<std::size_t>(std::max(filled, 0)));
    }
    if (jackWatched_) fds.push_back({pipe_[0], POLLIN, 0});
    return fds;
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
  bool jackWatched_ = false;
#ifdef VORLANE_HAVE_JACK
  jack_client_t* jack_ = nullptr;
#endif
  /// For a machine that has neither.
  const std::unique_ptr<PortWatch> polling_ = pollingPortWatch();
};

}  // namespace

std::unique_ptr<PortWatch> watchLinuxPorts() { return std::make_unique<LinuxPortWatch>(); }
