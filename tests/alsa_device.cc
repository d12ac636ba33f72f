// A stand-in device on the ALSA sequencer, for the tests that run in the
// virtual machine: a sequencer client with one input port that joins the
// SysEx fragments the sequencer delivers (a message from a raw MIDI port
// arrives as events of 256 bytes and a rest) into whole messages, or a reader
// of a raw MIDI device (the virtual MIDI card's, which receives what is sent
// to that card's sequencer port). Prints "ready" (with the port's address),
// then each whole message as "MICROSECONDS HEX" (its arrival on the monotonic
// clock, the clock of std::chrono::steady_clock: for the client, the time
// the kernel stamped on its last fragment when it delivered it, which is
// when the sender wrote it, however late the stand-in wakes; for the raw
// MIDI reader, when it read the last byte), and what else happens to
// the port: "subscribed S:P" and "unsubscribed S:P" (a connection from S:P
// into it was made or removed by another program),
// "overrun" (the sequencer threw away what waited for the client: its pool
// was full), "disconnected WHY" (the raw MIDI device went away; the program
// then ends). Ends after message N with --exit-after N (closing its client
// as a program that quits does), and on SIGTERM or SIGINT. With
// --unsubscribe-after N it removes, after message N, the connection the
// messages came through, as the destination's own program may. With
// --others-after-stall K, at the end of its stall (its queue as full as the
// sender left it) K one-cell events from elsewhere (active sensing, sent to
// its own port) join its queue, as a keyboard's or an announcement would.
// Usage: vorlane_alsa_device [--client NAME] [--exit-after N] [--pool CELLS]
//                            [--stall-after N MS] [--others-after-stall K]
//                            [--unsubscribe-after N]
//        vorlane_alsa_device --rawmidi DEVICE [--exit-after N]
//   --pool CELLS        the client's input pool, in the sequencer's cells of 28 bytes
//   --stall-after N MS  reads nothing for MS milliseconds after message N,
//                       as a program that is busy elsewhere
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t kSysexStart = 0xF0;
constexpr std::uint8_t kSysexEnd = 0xF7;
constexpr int kPollMs = 50;
constexpr int kUsageStatus = 2;
constexpr long long kMicrosPerSecond = 1000000;
constexpr long long kNanosPerMicro = 1000;

std::atomic<bool> stopRequested{false};

extern "C" void onStop(int /*signal*/) { stopRequested.store(true); }

struct Options {
  std::string client = "vorlane-test-device";
  std::string rawmidi;
  std::size_t exitAfter = 0;
  int pool = 0;
  std::size_t stallAfter = 0;
  int stallMs = 0;
  int othersAfterStall = 0;
  std::size_t unsubscribeAfter = 0;
};

bool readOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--client" && hasValue) {
      options.client = argv[++i];
    } else if (option == "--rawmidi" && hasValue) {
      options.rawmidi = argv[++i];
    } else if (option == "--exit-after" && hasValue) {
      options.exitAfter = std::stoul(argv[++i]);
    } else if (option == "--unsubscribe-after" && hasValue) {
      options.unsubscribeAfter = std::stoul(argv[++i]);
    } else if (option == "--pool" && hasValue) {
      options.pool = std::stoi(argv[++i]);
    } else if (option == "--stall-after" && i + 2 < argc) {
      options.stallAfter = std::stoul(argv[++i]);
      options.stallMs = std::stoi(argv[++i]);
    } else if (option == "--others-after-stall" && hasValue) {
      options.othersAfterStall = std::stoi(argv[++i]);
    } else {
      return false;
    }
  }
  return true;
}

long long microsecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

/// Joins bytes into whole SysEx messages and prints each as it ends.
class Joiner {
 public:
  explicit Joiner(const Options& options) : options_(options) {}

  /// Takes `size` bytes that arrived at `microseconds` on the monotonic clock.
  void take(const std::uint8_t* bytes, std::size_t size, long long microseconds) {
    for (std::size_t i = 0; i < size; ++i) {
      // A start byte inside a message: the message before it was cut.
      if (bytes[i] == kSysexStart && !pending_.empty()) printPending(microseconds);
      pending_.push_back(bytes[i]);
      if (bytes[i] == kSysexEnd) printPending(microseconds);
    }
  }

  /// Whether the program should end now (after message N).
  bool done() const { return options_.exitAfter != 0 && printed_ >= options_.exitAfter; }
  std::size_t printed() const { return printed_; }
  /// Whether message N of --stall-after has just been printed.
  bool stallNow() {
    if (options_.stallAfter == 0 || printed_ < options_.stallAfter || stalled_) return false;
    stalled_ = true;
    return true;
  }

 private:
  void printPending(long long microseconds) {
    std::string line = std::to_string(microseconds) + " ";
    char hex[3];
    for (std::uint8_t byte : pending_) {
      std::snprintf(hex, sizeof hex, "%02X", byte);
      line += hex;
    }
    say(line);
    pending_.clear();
    ++printed_;
  }

  const Options& options_;
  std::vector<std::uint8_t> pending_;
  std::size_t printed_ = 0;
  bool stalled_ = false;
};

/// Stalls after message N of --stall-after; true when it just did.
bool stall(Joiner& joiner, const Options& options) {
  if (!joiner.stallNow()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(options.stallMs));
  return true;
}

/// Sends `count` active sensing events straight to `port` of this client,
/// into its own queue, as other programs' events would come.
void sendOthersEvents(snd_seq_t* seq, int port, int count) {
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  event.type = SND_SEQ_EVENT_SENSING;
  snd_seq_ev_set_source(&event, port);
  snd_seq_ev_set_dest(&event, snd_seq_client_id(seq), port);
  snd_seq_ev_set_direct(&event);
  for (int i = 0; i < count; ++i) {
    const int err = snd_seq_event_output_direct(seq, &event);
    if (err < 0) say(std::string("others' event refused: ") + snd_strerror(err));
  }
}

std::string address(const snd_seq_addr_t& addr) {
  return std::to_string(addr.client) + ":" + std::to_string(addr.port);
}

int runSequencerClient(const Options& options) {
  snd_seq_t* seq = nullptr;
  int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (err < 0) {
    std::fprintf(stderr, "cannot open the sequencer: %s\n", snd_strerror(err));
    return 1;
  }
  snd_seq_set_client_name(seq, options.client.c_str());
  if (options.pool > 0) snd_seq_set_client_pool_input(seq, options.pool);
  // A queue of its own, whose real time the kernel stamps on each event it
  // delivers to the port.
  const int queue = snd_seq_alloc_named_queue(seq, options.client.c_str());
  snd_seq_port_info_t* info = nullptr;
  snd_seq_port_info_alloca(&info);
  snd_seq_port_info_set_name(info, "in");
  snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_port_info_set_timestamping(info, 1);
  snd_seq_port_info_set_timestamp_real(info, 1);
  snd_seq_port_info_set_timestamp_queue(info, queue);
  err = queue < 0 ? queue : snd_seq_create_port(seq, info);
  if (err < 0) {
    std::fprintf(stderr, "cannot make the port: %s\n", snd_strerror(err));
    return 1;
  }
  const int port = snd_seq_port_info_get_port(info);
  snd_seq_start_queue(seq, queue, nullptr);
  snd_seq_drain_output(seq);
  const long long queueStart = microsecondsNow();
  say("ready " + std::to_string(snd_seq_client_id(seq)) + ":" + std::to_string(port));
  Joiner joiner(options);
  std::vector<pollfd> fds(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
  snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
  while (!stopRequested.load() && !joiner.done()) {
    snd_seq_event_t* event = nullptr;
    err = snd_seq_event_input(seq, &event);
    if (err == -EAGAIN) {
      poll(fds.data(), fds.size(), kPollMs);
      continue;
    }
    if (err == -ENOSPC) {
      say("overrun");
      continue;
    }
    if (err < 0) {
      say(std::string("error ") + snd_strerror(err));
      break;
    }
    if (event->type == SND_SEQ_EVENT_SYSEX) {
      const long long stamp = queueStart + event->time.time.tv_sec * kMicrosPerSecond +
                              event->time.time.tv_nsec / kNanosPerMicro;
      joiner.take(static_cast<const std::uint8_t*>(event->data.ext.ptr), event->data.ext.len,
                  stamp);
      if (stall(joiner, options)) sendOthersEvents(seq, port, options.othersAfterStall);
      if (options.unsubscribeAfter != 0 && joiner.printed() == options.unsubscribeAfter) {
        err = snd_seq_disconnect_from(seq, port, event->source.client, event->source.port);
        say("disconnect " + address(event->source) + ": " + (err < 0 ? snd_strerror(err) : "done"));
      }
    } else if (event->type == SND_SEQ_EVENT_PORT_SUBSCRIBED) {
      say("subscribed " + address(event->data.connect.sender));
    } else if (event->type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED) {
      say("unsubscribed " + address(event->data.connect.sender));
    }
  }
  snd_seq_close(seq);
  return 0;
}

int runRawMidiReader(const Options& options) {
  const int device = open(options.rawmidi.c_str(), O_RDONLY | O_NONBLOCK);
  if (device < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", options.rawmidi.c_str(), std::strerror(errno));
    return 1;
  }
  say("ready");
  Joiner joiner(options);
  std::uint8_t buffer[4096];
  while (!stopRequested.load() && !joiner.done()) {
    const ssize_t got = read(device, buffer, sizeof buffer);
    if (got > 0) {
      joiner.take(buffer, static_cast<std::size_t>(got), microsecondsNow());
      stall(joiner, options);
      continue;
    }
    if (got < 0 && errno == EAGAIN) {
      pollfd fd{device, POLLIN, 0};
      poll(&fd, 1, kPollMs);
      continue;
    }
    say(std::string("disconnected ") + (got == 0 ? "end of file" : std::strerror(errno)));
    break;
  }
  close(device);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!readOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--client NAME] [--exit-after N] [--pool CELLS] [--stall-after N MS]\n"
                 "          [--others-after-stall K] [--unsubscribe-after N]\n"
                 "       %s --rawmidi DEVICE [--exit-after N]\n",
                 argv[0], argv[0]);
    return kUsageStatus;
  }
  std::signal(SIGTERM, onStop);
  std::signal(SIGINT, onStop);
  return options.rawmidi.empty() ? runSequencerClient(options) : runRawMidiReader(options);
}
