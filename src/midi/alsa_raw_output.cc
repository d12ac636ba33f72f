#include "midi/alsa_raw_output.h"

#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// snd-seq-midi numbers a card's sequencer ports device by device: the
/// port of subdevice S of raw MIDI device D is D * kPortsPerDevice + S (the
/// sequencer's 256 ports shared by the 8 raw MIDI devices a card may have).
constexpr int kPortsPerDevice = 32;
/// Longest a wait on the card's raw MIDI device sleeps before it looks at
/// the stop request and at how far the device got: its poll wakes the wait
/// once the buffer is empty, so this bounds only a stalled device's wait,
/// which Ctrl-C must end within a second.
constexpr std::chrono::milliseconds kDeviceStopCheckInterval(20);

/// The number of subdevices of `device` of the card `control` serves in
/// `stream`; 0 when it has none there.
unsigned subdevicesOf(snd_ctl_t* control, int device, snd_rawmidi_stream_t stream) {
  snd_rawmidi_info_t* info = nullptr;
  snd_rawmidi_info_alloca(&info);
  snd_rawmidi_info_set_device(info, static_cast<unsigned>(device));
  snd_rawmidi_info_set_subdevice(info, 0);
  snd_rawmidi_info_set_stream(info, stream);
  return snd_ctl_rawmidi_info(control, info) < 0 ? 0 : snd_rawmidi_info_get_subdevices_count(info);
}

/// The name snd-seq-midi gives the port of `output`, whose raw MIDI output
/// `info` describes, on a device of `ports` ports: the subdevice's name;
/// without one, the device's (with the subdevice's number when there are
/// several); without that either, "MIDI CARD-DEVICE[-SUBDEVICE]".
std::string bridgePortName(const snd_rawmidi_info_t* info, const RawMidiOutput& output,
                           unsigned ports) {
  const std::string subdevice = withoutTrailingBlanks(snd_rawmidi_info_get_subdevice_name(info));
  if (!subdevice.empty()) return subdevice;
  const std::string number = ports > 1 ? "-" + std::to_string(output.subdevice) : "";
  const std::string device = withoutTrailingBlanks(snd_rawmidi_info_get_name(info));
  if (!device.empty()) return device + number;
  return "MIDI " + std::to_string(output.card) + "-" + std::to_string(output.device) + number;
}

/// Whether alsa-lib's `result` means the device is no longer there (its
/// card disconnected: a USB interface pulled out).
bool deviceGone(int result) {
  return result == -ENODEV || result == -ENXIO || result == -ENOENT || result == -ESHUTDOWN;
}

/// Makes the device wake a wait (poll's POLLOUT) only once its host's buffer,
/// `bufferSize` bytes, is empty or one byte short of it: every wait wants it
/// empty, a message going into an empty buffer and leaving it whole, but
/// alsa-lib takes a wake-up point below the buffer's size only (the last
/// byte's wait is then a few polls). `params` holds the device's settings.
/// Set only while the buffer is empty: the kernel drains it first.
int wakeWhenEmpty(snd_rawmidi_t* output, snd_rawmidi_params_t* params, std::size_t bufferSize) {
  const std::size_t wakeAt = bufferSize > 1 ? bufferSize - 1 : 1;
  const int result = snd_rawmidi_params_set_avail_min(output, params, wakeAt);
  return result < 0 ? result : snd_rawmidi_params(output, params);
}

/// The fault alsa-lib's `result` stands for, `doing` what failed.
PortError faultOf(int result, const std::string& doing) {
  if (deviceGone(result)) return {PortFault::kGone, "", false};
  return {PortFault::kFailed, "its raw MIDI device failed " + doing + ": " + snd_strerror(result),
          false};
}

class RawMidiPort : public MidiOutputPort {
 public:
  /// Takes over `output`, open without waiting, whose buffer holds `bufferSize` bytes.
  RawMidiPort(snd_rawmidi_t* output, std::size_t bufferSize)
      : output_(output), bufferSize_(bufferSize) {}
  /// Throws away what the host's buffer still holds (after a stop or a
  /// fault; after a whole transfer it holds nothing): closing would wait for
  /// a stalled device to take it.
  ~RawMidiPort() override {
    snd_rawmidi_drop(output_);
    snd_rawmidi_close(output_);
  }
  RawMidiPort(const RawMidiPort&) = delete;
  RawMidiPort& operator=(const RawMidiPort&) = delete;

  /// Writes the message into the empty host's buffer (in pieces, should the
  /// kernel take fewer bytes) and returns once all of it has left that
  /// buffer for the card.
  bool send(const std::uint8_t* message, std::size_t size, PortError& error) override {
    abandoned_ = true;  // until the message has left whole
    if (size > bufferSize_ && !holdWhole(size, error)) return false;
    std::size_t written = 0;
    while (written < size) {
      const ssize_t result = snd_rawmidi_write(output_, message + written, size - written);
      if (result > 0) {
        written += static_cast<std::size_t>(result);
      } else if (result != -EAGAIN && result != 0) {
        error = faultOf(static_cast<int>(result), "to take the message");
        error.taken = written > 0;
        return false;
      } else if (!awaitRoom(size - written, error)) {
        error.taken = error.taken && written > 0;
        return false;
      }
    }
    abandoned_ = !awaitRoom(bufferSize_, error);
    return !abandoned_;
  }

  void watchStop(const std::atomic<int>& stop) override { stop_ = &stop; }

  // A message leaves the host's buffer for the card's driver, which holds
  // some of it (a USB interface's transfers, the interface's FIFO).
  bool takesAheadOfTheCable() const override { return true; }

  bool stillThere(PortError& error) override {
    std::size_t avail = 0;
    return bufferAvail(avail, error);
  }

  /// The host's buffer is empty once send() returns: the kernel's drain
  /// then waits only for the card's driver to pass on what it holds. After
  /// a message that did not leave whole (a stop, a fault) nothing is passed
  /// on: closing throws it away rather than wait for a stalled device.
  bool finish(PortError& error) override {
    if (abandoned_) return true;
    const int result = snd_rawmidi_drain(output_);
    if (result >= 0) return true;
    error = faultOf(result, "to pass on the last message");
    error.taken = true;
    return false;
  }

  // The raw device is this sender's alone while it is open: the card's
  // sequencer port cannot be connected meanwhile.
  std::vector<std::string> otherSenders() override { return {}; }

 private:
  /// Makes the host's buffer hold `size` bytes at least; it is empty now.
  bool holdWhole(std::size_t size, PortError& error) {
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    int result = snd_rawmidi_params_current(output_, params);
    if (result >= 0) result = snd_rawmidi_params_set_buffer_size(output_, params, size);
    if (result >= 0) result = wakeWhenEmpty(output_, params, size);
    if (result < 0) {
      error = faultOf(result, "to hold a message of " + std::to_string(size) + " bytes");
      return false;
    }
    bufferSize_ = snd_rawmidi_params_get_buffer_size(params);
    return true;
  }

  /// The bytes free in the host's buffer now; false with `error` set when
  /// the device does not answer.
  bool bufferAvail(std::size_t& avail, PortError& error) {
    snd_rawmidi_status_t* status = nullptr;
    snd_rawmidi_status_alloca(&status);
    const int result = snd_rawmidi_status(output_, status);
    if (result < 0) {
      error = faultOf(result, "to tell its state");
      return false;
    }
    avail = snd_rawmidi_status_get_avail(status);
    return true;
  }

  /// Waits on the device (poll) until the host's buffer has `wanted` bytes
  /// free (all of it: what was written has left for the card). False with
  /// `error` set when the device went away, or took nothing for kStallLimit
  /// while it stayed, or (kNone) when the stop request came first. Bytes
  /// already written may have reached the device: a failure says so.
  bool awaitRoom(std::size_t wanted, PortError& error) {
    std::size_t before = 0;
    Clock::time_point lastProgress = Clock::now();
    for (bool first = true;; first = false) {
      std::size_t avail = 0;
      if (!bufferAvail(avail, error)) {
        error.taken = true;
        return false;
      }
      if (avail >= wanted) return true;
      if (first || avail > before) lastProgress = Clock::now();
      before = avail;
      if (stop_ != nullptr && stop_->load() != 0) {
        error = {PortFault::kNone, "", true};
        return false;
      }
      if (Clock::now() - lastProgress >= kStallLimit) {
        error = {PortFault::kStalled,
                 "its device took nothing for " + std::to_string(kStallLimit.count()) + " s", true};
        return false;
      }
      waitOnDevice();
    }
  }

  /// Sleeps until the device says its buffer is empty, or at most
  /// kDeviceStopCheckInterval. A device that went away wakes it too; the next look
  /// at the buffer tells.
  void waitOnDevice() {
    std::vector<pollfd> descriptors(
        static_cast<std::size_t>(std::max(snd_rawmidi_poll_descriptors_count(output_), 0)));
    const int count = snd_rawmidi_poll_descriptors(output_, descriptors.data(),
                                                   static_cast<unsigned>(descriptors.size()));
    poll(descriptors.data(), static_cast<nfds_t>(std::max(count, 0)),
         static_cast<int>(kDeviceStopCheckInterval.count()));
  }

  snd_rawmidi_t* const output_;
  std::size_t bufferSize_;
  const std::atomic<int>* stop_ = nullptr;
  /// The last message sent did not leave the host's buffer whole.
  bool abandoned_ = false;
};

}  // namespace

std::string withoutTrailingBlanks(std::string name) {
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

std::string RawMidiOutput::deviceName() const {
  return "hw:" + std::to_string(card) + "," + std::to_string(device) + "," +
         std::to_string(subdevice);
}

bool rawMidiBehind(snd_seq_t* seq, const snd_seq_addr_t& address, RawMidiOutput& output) {
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  if (snd_seq_get_any_client_info(seq, address.client, client) < 0 ||
      snd_seq_get_any_port_info(seq, address.client, address.port, port) < 0 ||
      snd_seq_client_info_get_type(client) != SND_SEQ_KERNEL_CLIENT ||
      (snd_seq_port_info_get_type(port) & SND_SEQ_PORT_TYPE_HARDWARE) == 0) {
    return false;
  }
  const RawMidiOutput candidate{snd_seq_client_info_get_card(client),
                                address.port / kPortsPerDevice, address.port % kPortsPerDevice};
  if (candidate.card < 0) return false;
  snd_ctl_t* control = nullptr;
  if (snd_ctl_open(&control, ("hw:" + std::to_string(candidate.card)).c_str(), SND_CTL_NONBLOCK) <
      0) {
    return false;
  }
  snd_rawmidi_info_t* info = nullptr;
  snd_rawmidi_info_alloca(&info);
  snd_rawmidi_info_set_device(info, static_cast<unsigned>(candidate.device));
  snd_rawmidi_info_set_subdevice(info, static_cast<unsigned>(candidate.subdevice));
  snd_rawmidi_info_set_stream(info, SND_RAWMIDI_STREAM_OUTPUT);
  bool matches = snd_ctl_rawmidi_info(control, info) >= 0;
  if (matches) {
    // The bridge gives a device as many ports as it has subdevices either way.
    const unsigned ports =
        std::max(snd_rawmidi_info_get_subdevices_count(info),
                 subdevicesOf(control, candidate.device, SND_RAWMIDI_STREAM_INPUT));
    matches = bridgePortName(info, candidate, ports) == withoutTrailingBlanks(snd_seq_port_info_get_name(port));
  }
  snd_ctl_close(control);
  if (matches) output = candidate;
  return matches;
}

std::unique_ptr<MidiOutputPort> openRawMidiOutput(const RawMidiOutput& output, PortError& error) {
  snd_rawmidi_t* handle = nullptr;
  const std::string name = output.deviceName();
  int result = snd_rawmidi_open(nullptr, &handle, name.c_str(), SND_RAWMIDI_NONBLOCK);
  if (result < 0) {
    if (result == -EBUSY) {
      error = {PortFault::kInUse, "", false};
    } else if (deviceGone(result)) {
      error = {PortFault::kGone, "", false};
    } else {
      error = {PortFault::kFailed,
               "its raw MIDI device " + name + " cannot be opened: " + snd_strerror(result), false};
    }
    return nullptr;
  }
  // No active sensing byte when the device closes: it would land after a
  // message cut short by a stop.
  snd_rawmidi_params_t* params = nullptr;
  snd_rawmidi_params_alloca(&params);
  result = snd_rawmidi_params_current(handle, params);
  if (result >= 0) result = snd_rawmidi_params_set_no_active_sensing(handle, params, 1);
  if (result >= 0) {
    result = wakeWhenEmpty(handle, params, snd_rawmidi_params_get_buffer_size(params));
  }
  if (result < 0) {
    error = faultOf(result, "to take its settings");
    snd_rawmidi_close(handle);
    return nullptr;
  }
  return std::make_unique<RawMidiPort>(handle, snd_rawmidi_params_get_buffer_size(params));
}
