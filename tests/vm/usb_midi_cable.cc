// A USB MIDI cable as the test virtual machine's kernel sees one: a
// class-compliant USB MIDI device (one jack in, one jack out) made in user
// space through gadgetfs on dummy_hcd, bound by the kernel's own
// snd-usb-audio, whose MIDI out drains onto a modelled 31,250-baud wire.
//
// The cable takes a USB packet from the host only when its 64-byte FIFO has
// room for the most MIDI bytes a packet can carry; until then the host's
// transfers wait in dummy_hcd, as a real cable's NAKs make them wait. Each
// byte leaves the FIFO onto the wire in 1 start, 8 data and 1 or 2 stop bits.
// The cable decodes the USB MIDI event packets into the byte stream of its
// wire and records each message that left the wire with the times its first
// byte started and its last byte ended; a SysEx message that the next status
// byte (F0 above all: snd-usbmidi drops the bytes it holds for a packet when
// a new F0 comes) ends before its F7 is recorded as cut.
//
// Faults on request: stops taking data for S seconds once message N has left
// the wire (--stall-after N --stall-seconds S); leaves the bus once message N
// has left (--leave-after N: closes gadgetfs and ends, as a device that
// resets); is pulled out once message N has left (--unplug-after N: the
// UDC's soft_connect set to disconnect; the program stays until stopped).
// Messages are counted as SysEx messages, whole or cut.
//
// Runs as root in the guest (tests/vm/with-cable starts it; see there for
// the record's format). Signals: SIGUSR1 finishes once the wire has drained
// (nothing in the FIFO, nothing taken from the host for --quiet-seconds,
// no stall running); SIGTERM and SIGINT stop at once (what had not left the
// wire yet is not recorded). Either way the record is written, then the
// program ends with status 0. Status 1: the cable could not be set up or
// failed; 2: a bad command line.
//
// Usage: vorlane_usb_midi_cable --record FILE [--stop-bits 1|2]
//          [--stall-after N --stall-seconds S] [--leave-after N]
//          [--unplug-after N] [--product NAME] [--gadget DIR]
//          [--quiet-seconds S]
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
// audio.h's inline helpers use NULL without a header that defines it.
#include <cstddef>
#include <linux/usb/audio.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <linux/usb/midi.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Nanos = std::chrono::nanoseconds;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSetupFailedStatus = 1;
constexpr int kUsageStatus = 2;

// The wire.
constexpr long long kBaud = 31250;
constexpr int kStartBits = 1;
constexpr int kDataBits = 8;
constexpr std::size_t kFifoBytes = 64;

// USB MIDI event packets (4 bytes: cable number and code index, then up to
// 3 MIDI bytes) in full-speed bulk packets of at most 64 bytes.
constexpr std::size_t kEventPacketBytes = 4;
constexpr std::size_t kBulkPacketBytes = 64;
constexpr std::size_t kMostMidiBytesPerBulkPacket =
    kBulkPacketBytes / kEventPacketBytes * (kEventPacketBytes - 1);
constexpr unsigned kCodeIndexMask = 0x0F;
constexpr unsigned kCableShift = 4;

// MIDI bytes the wire's parser knows.
constexpr std::uint8_t kSysexStart = 0xF0;
constexpr std::uint8_t kSysexEnd = 0xF7;
constexpr std::uint8_t kFirstRealtime = 0xF8;
constexpr std::uint8_t kStatusBit = 0x80;

// The device.
constexpr std::uint16_t kVendorId = 0x1209;   // the open-source hardware vendor id
constexpr std::uint16_t kProductId = 0x0001;  // ... its product id for tests
constexpr std::uint16_t kDeviceRelease = 0x0100;
constexpr std::uint16_t kUsbRelease = 0x0200;
constexpr std::uint16_t kAudioRelease = 0x0100;
constexpr std::uint16_t kMidiStreamingRelease = 0x0100;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::uint8_t kMaxPowerUnits = 50;  // 100 mA, in units of 2 mA
constexpr std::uint8_t kControlInterface = 0;
constexpr std::uint8_t kStreamingInterface = 1;
constexpr std::uint8_t kOutEndpointAddress = USB_DIR_OUT | 2;  // dummy_hcd's ep2out-bulk
constexpr std::uint8_t kInEndpointAddress = USB_DIR_IN | 1;    // dummy_hcd's ep1in-bulk
constexpr const char* kOutEndpointFile = "ep2out-bulk";
constexpr const char* kInEndpointFile = "ep1in-bulk";
// The jacks: what the host sends enters the embedded IN jack and leaves by
// the external OUT jack (the cable's MIDI out); the external IN jack (MIDI
// in) feeds the embedded OUT jack towards the host.
constexpr std::uint8_t kEmbeddedInJack = 1;
constexpr std::uint8_t kExternalInJack = 2;
constexpr std::uint8_t kEmbeddedOutJack = 3;
constexpr std::uint8_t kExternalOutJack = 4;
constexpr std::uint8_t kSourcePin = 1;
// Endpoint descriptors in audio class 1.0 carry bRefresh and bSynchAddress.
constexpr std::uint8_t kAudioEndpointDescriptorBytes = USB_DT_ENDPOINT_AUDIO_SIZE;
// gadgetfs message tags: the device's descriptors, an endpoint's.
constexpr std::uint32_t kDeviceConfigTag = 0;
constexpr std::uint32_t kEndpointConfigTag = 1;

enum StringIndex : std::uint8_t { kLanguages = 0, kManufacturer = 1, kProduct = 2, kSerial = 3 };
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
constexpr const char* kManufacturerName = "vorlane tests";
constexpr const char* kSerialNumber = "0001";

constexpr int kPollMs = 20;
constexpr int kReaderPriority = 50;  // SCHED_FIFO, above every program of the guest's
constexpr auto kStopRetry = std::chrono::milliseconds(20);

struct Options {
  std::string record;
  int stopBits = 1;
  std::size_t stallAfter = 0;
  double stallSeconds = 0;
  std::size_t leaveAfter = 0;
  std::size_t unplugAfter = 0;
  std::string product = "vorlane test cable";
  std::string gadgetDir = "/dev/gadget";
  double quietSeconds = 1.0;
};

void usage(const char* problem) {
  std::fprintf(stderr,
               "usb_midi_cable: %s\n"
               "usage: vorlane_usb_midi_cable --record FILE [--stop-bits 1|2]\n"
               "         [--stall-after N --stall-seconds S] [--leave-after N]\n"
               "         [--unplug-after N] [--product NAME] [--gadget DIR] [--quiet-seconds S]\n",
               problem);
}

bool parseCount(const char* text, std::size_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value == 0) return false;
  out = static_cast<std::size_t>(value);
  return true;
}

bool parseSeconds(const char* text, double& out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0)) return false;
  out = value;
  return true;
}

std::optional<Options> readOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      usage(("no value after " + option).c_str());
      return std::nullopt;
    }
    const char* value = argv[++i];
    bool good = true;
    if (option == "--record") {
      options.record = value;
    } else if (option == "--stop-bits") {
      const std::string bits = value;
      good = bits == "1" || bits == "2";
      options.stopBits = bits == "2" ? 2 : 1;
    } else if (option == "--stall-after") {
      good = parseCount(value, options.stallAfter);
    } else if (option == "--stall-seconds") {
      good = parseSeconds(value, options.stallSeconds);
    } else if (option == "--leave-after") {
      good = parseCount(value, options.leaveAfter);
    } else if (option == "--unplug-after") {
      good = parseCount(value, options.unplugAfter);
    } else if (option == "--product") {
      options.product = value;
      good = !options.product.empty();
    } else if (option == "--gadget") {
      options.gadgetDir = value;
    } else if (option == "--quiet-seconds") {
      good = parseSeconds(value, options.quietSeconds);
    } else {
      usage(("unknown option " + option).c_str());
      return std::nullopt;
    }
    if (!good) {
      usage(("bad value for " + option + ": " + value).c_str());
      return std::nullopt;
    }
  }
  if (options.record.empty()) {
    usage("--record FILE is required");
    return std::nullopt;
  }
  if ((options.stallAfter != 0) != (options.stallSeconds > 0)) {
    usage("--stall-after and --stall-seconds go together");
    return std::nullopt;
  }
  if (options.leaveAfter != 0 && options.unplugAfter != 0) {
    usage("--leave-after and --unplug-after exclude each other");
    return std::nullopt;
  }
  return options;
}

double secondsOf(Time time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Descriptors

void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void setLength16(Bytes& out, std::size_t offset, std::size_t value) {
  out[offset] = static_cast<std::uint8_t>(value & 0xFF);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void appendInterface(Bytes& out, std::uint8_t number, std::uint8_t endpoints, std::uint8_t subclass) {
  out.insert(out.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, number, 0, endpoints,
                         USB_CLASS_AUDIO, subclass, 0, 0});
}

// A bulk endpoint's descriptor, 9 bytes as audio class 1.0 has it (gadgetfs
// takes the first 7 of them, bLength set to 7).
Bytes bulkEndpoint(std::uint8_t address) {
  Bytes out{kAudioEndpointDescriptorBytes, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK};
  put16(out, kBulkPacketBytes);
  out.insert(out.end(), {0, 0, 0});  // bInterval, bRefresh, bSynchAddress
  return out;
}

void appendMidiJacks(Bytes& out) {
  constexpr std::uint8_t kInJackBytes = 6;
  constexpr std::uint8_t kOutJackBytes = 9;
  constexpr std::uint8_t kOneInputPin = 1;
  out.insert(out.end(), {kInJackBytes, USB_DT_CS_INTERFACE, USB_MS_MIDI_IN_JACK, USB_MS_EMBEDDED,
                         kEmbeddedInJack, 0});
  out.insert(out.end(), {kInJackBytes, USB_DT_CS_INTERFACE, USB_MS_MIDI_IN_JACK, USB_MS_EXTERNAL,
                         kExternalInJack, 0});
  out.insert(out.end(), {kOutJackBytes, USB_DT_CS_INTERFACE, USB_MS_MIDI_OUT_JACK, USB_MS_EMBEDDED,
                         kEmbeddedOutJack, kOneInputPin, kExternalInJack, kSourcePin, 0});
  out.insert(out.end(), {kOutJackBytes, USB_DT_CS_INTERFACE, USB_MS_MIDI_OUT_JACK, USB_MS_EXTERNAL,
                         kExternalOutJack, kOneInputPin, kEmbeddedInJack, kSourcePin, 0});
}

// A bulk endpoint followed by its class-specific MS_GENERAL descriptor,
// which names the embedded jack it carries.
void appendStreamingEndpoint(Bytes& out, std::uint8_t address, std::uint8_t jack) {
  constexpr std::uint8_t kGeneralBytes = 5;
  constexpr std::uint8_t kOneJack = 1;
  const Bytes endpoint = bulkEndpoint(address);
  out.insert(out.end(), endpoint.begin(), endpoint.end());
  out.insert(out.end(), {kGeneralBytes, USB_DT_CS_ENDPOINT, USB_MS_GENERAL, kOneJack, jack});
}

// The full-speed configuration: the AudioControl interface with its header
// (one streaming interface in its collection, no units), the MIDIStreaming
// interface with its header, the four jacks and the two bulk endpoints.
Bytes configurationDescriptor() {
  Bytes out{USB_DT_CONFIG_SIZE, USB_DT_CONFIG, 0, 0, 2, kConfigurationValue, 0,
            USB_CONFIG_ATT_ONE, kMaxPowerUnits};
  appendInterface(out, kControlInterface, 0, USB_SUBCLASS_AUDIOCONTROL);
  constexpr std::uint8_t kControlHeaderBytes = 9;
  out.insert(out.end(), {kControlHeaderBytes, USB_DT_CS_INTERFACE, UAC_HEADER});
  put16(out, kAudioRelease);
  put16(out, kControlHeaderBytes);
  out.insert(out.end(), {1, kStreamingInterface});
  appendInterface(out, kStreamingInterface, 2, USB_SUBCLASS_MIDISTREAMING);
  const std::size_t streamingHeader = out.size();
  constexpr std::uint8_t kStreamingHeaderBytes = 7;
  out.insert(out.end(), {kStreamingHeaderBytes, USB_DT_CS_INTERFACE, USB_MS_HEADER});
  put16(out, kMidiStreamingRelease);
  put16(out, 0);
  appendMidiJacks(out);
  appendStreamingEndpoint(out, kOutEndpointAddress, kEmbeddedInJack);
  appendStreamingEndpoint(out, kInEndpointAddress, kEmbeddedOutJack);
  // wTotalLength of the MIDIStreaming header: its descriptors, endpoints
  // included; of the configuration: everything.
  constexpr std::size_t kTotalLengthOffset = 5;
  setLength16(out, streamingHeader + kTotalLengthOffset, out.size() - streamingHeader);
  setLength16(out, 2, out.size());
  return out;
}

Bytes deviceDescriptor() {
  Bytes out{USB_DT_DEVICE_SIZE, USB_DT_DEVICE};
  put16(out, kUsbRelease);
  out.insert(out.end(), {USB_CLASS_PER_INTERFACE, 0, 0, static_cast<std::uint8_t>(kBulkPacketBytes)});
  put16(out, kVendorId);
  put16(out, kProductId);
  put16(out, kDeviceRelease);
  out.insert(out.end(), {kManufacturer, kProduct, kSerial, 1});
  return out;
}

// What gadgetfs takes on the controller's file: tag 0, the full-speed
// configuration (no high-speed one: the cable is a full-speed device), the
// device descriptor.
Bytes deviceConfigMessage() {
  Bytes out;
  put32(out, kDeviceConfigTag);
  const Bytes configuration = configurationDescriptor();
  out.insert(out.end(), configuration.begin(), configuration.end());
  const Bytes device = deviceDescriptor();
  out.insert(out.end(), device.begin(), device.end());
  return out;
}

// What gadgetfs takes on an endpoint's file: tag 1 and the full-speed
// endpoint descriptor in its 7-byte form.
Bytes endpointConfigMessage(std::uint8_t address) {
  Bytes out;
  put32(out, kEndpointConfigTag);
  Bytes endpoint = bulkEndpoint(address);
  endpoint.resize(USB_DT_ENDPOINT_SIZE);
  endpoint[0] = USB_DT_ENDPOINT_SIZE;
  out.insert(out.end(), endpoint.begin(), endpoint.end());
  return out;
}

// A string descriptor: UTF-16LE of an ASCII text.
Bytes stringDescriptor(const std::string& text) {
  constexpr std::size_t kMostCharacters = 126;
  const std::size_t characters = std::min(text.size(), kMostCharacters);
  Bytes out{static_cast<std::uint8_t>(2 + 2 * characters), USB_DT_STRING};
  for (std::size_t i = 0; i < characters; ++i) put16(out, static_cast<std::uint8_t>(text[i]));
  return out;
}

std::optional<Bytes> stringFor(std::uint8_t index, const Options& options) {
  switch (index) {
    case kLanguages: {
      Bytes out{4, USB_DT_STRING};
      put16(out, kLanguageEnglishUs);
      return out;
    }
    case kManufacturer: return stringDescriptor(kManufacturerName);
    case kProduct: return stringDescriptor(options.product);
    case kSerial: return stringDescriptor(kSerialNumber);
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// The FIFO, the wire and what left it

// The USB MIDI code index numbers and the MIDI bytes each carries.
std::size_t midiBytesOf(unsigned codeIndex) {
  static constexpr std::size_t kLengths[16] = {
      0, 0,  // reserved
      2, 3,  // system common, 2 and 3 bytes
      3,     // SysEx start or continue
      1, 2, 3,  // single-byte system common or SysEx end with 1 byte; SysEx end with 2, 3 bytes
      3, 3, 3, 3, 2, 2, 3,  // note off, note on, poly pressure, control, program, pressure, bend
      1};  // single byte
  return kLengths[codeIndex & kCodeIndexMask];
}

enum class Kind { kWhole, kCut, kOther };

struct Message {
  Kind kind = Kind::kOther;
  Bytes bytes;
  std::vector<Time> ends;  // when each byte's last stop bit left the wire
};

struct WireEvent {
  std::string name;
  Time from;
  std::optional<Time> to;
};

// The cable's FIFO onto the wire, and the messages the bytes form there.
// Times are computed as bytes come in: a byte starts when it came and the
// byte before it has left, and takes its bits' time on the wire.
class Wire {
 public:
  explicit Wire(int stopBits)
      : byteTime_(std::chrono::duration_cast<Nanos>(
            std::chrono::duration<double>(double(kStartBits + kDataBits + stopBits) / kBaud))) {}

  Nanos byteTime() const { return byteTime_; }

  /// When the FIFO has room for `bytes` more (now or later).
  Time roomFor(std::size_t bytes, Time now) {
    while (!starts_.empty() && starts_.front() <= now) starts_.pop_front();
    const std::size_t allowed = kFifoBytes - bytes;
    if (starts_.size() <= allowed) return now;
    return starts_[starts_.size() - allowed - 1];
  }

  /// Takes one byte that came from the host at `arrival`.
  void push(std::uint8_t byte, Time arrival) {
    const Time start = std::max(arrival, lastEnd_);
    lastEnd_ = start + byteTime_;
    starts_.push_back(start);
    take(byte, lastEnd_);
  }

  Time lastEnd() const { return lastEnd_; }

  /// SysEx messages ended so far (whole or cut), and when the n-th (from 1) ended.
  std::size_t sysexCount() const { return sysexEnds_.size(); }
  Time sysexEnd(std::size_t n) const { return sysexEnds_.at(n - 1); }

  /// The messages as they stand when nothing after `cutoff` left the wire.
  std::vector<Message> messagesUntil(Time cutoff) const {
    std::vector<Message> out = messages_;
    if (current_) out.push_back(*current_);
    for (Message& message : out) {
      std::size_t kept = 0;
      while (kept < message.ends.size() && message.ends[kept] <= cutoff) ++kept;
      if (kept == message.ends.size()) continue;
      message.bytes.resize(kept);
      message.ends.resize(kept);
      if (message.kind == Kind::kWhole) message.kind = Kind::kCut;
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const Message& m) { return m.bytes.empty(); }),
              out.end());
    return out;
  }

 private:
  void take(std::uint8_t byte, Time end) {
    if (byte >= kFirstRealtime) {  // may sit inside any message
      messages_.push_back(Message{Kind::kOther, {byte}, {end}});
      return;
    }
    if (byte & kStatusBit) {
      if (byte == kSysexEnd && current_ && current_->kind == Kind::kCut) {
        current_->bytes.push_back(byte);
        current_->ends.push_back(end);
        current_->kind = Kind::kWhole;
        finish();
        return;
      }
      finish();
      // A SysEx stays cut until its F7 comes.
      current_ = std::make_unique<Message>();
      current_->kind = byte == kSysexStart ? Kind::kCut : Kind::kOther;
    } else if (!current_) {
      current_ = std::make_unique<Message>();  // data bytes with no status before them: kind kOther
    }
    current_->bytes.push_back(byte);
    current_->ends.push_back(end);
  }

  void finish() {
    if (!current_) return;
    if (current_->bytes.front() == kSysexStart) sysexEnds_.push_back(current_->ends.back());
    messages_.push_back(std::move(*current_));
    current_.reset();
  }

  Nanos byteTime_;
  Time lastEnd_{};
  std::deque<Time> starts_;  // bytes in the FIFO: when each will start on the wire
  std::vector<Message> messages_;
  std::unique_ptr<Message> current_;  // the message the wire is in, if any
  std::vector<Time> sysexEnds_;
};

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::kWhole: return "whole";
    case Kind::kCut: return "cut";
    case Kind::kOther: return "other";
  }
  return "other";
}

bool writeRecord(const Options& options, const Wire& wire, const std::vector<WireEvent>& events,
                 Time cutoff) {
  std::ofstream out(options.record, std::ios::trunc);
  char line[160];
  std::snprintf(line, sizeof line, "# vorlane test cable: stop-bits %d byte-us %.1f fifo %zu\n",
                options.stopBits, std::chrono::duration<double, std::micro>(wire.byteTime()).count(),
                kFifoBytes);
  out << line;
  for (const WireEvent& event : events) {
    if (event.to) {
      std::snprintf(line, sizeof line, "event %s %.6f %.6f\n", event.name.c_str(), secondsOf(event.from),
                    secondsOf(*event.to));
    } else {
      std::snprintf(line, sizeof line, "event %s %.6f\n", event.name.c_str(), secondsOf(event.from));
    }
    out << line;
  }
  for (const Message& message : wire.messagesUntil(cutoff)) {
    std::snprintf(line, sizeof line, "%s %.6f %.6f %zu ", kindName(message.kind),
                  secondsOf(message.ends.front() - wire.byteTime()), secondsOf(message.ends.back()),
                  message.bytes.size());
    out << line;
    for (std::uint8_t byte : message.bytes) {
      std::snprintf(line, sizeof line, "%02x", byte);
      out << line;
    }
    out << '\n';
  }
  out.flush();
  return bool(out);
}

// ---------------------------------------------------------------------------
// The OUT endpoint's reader: the FIFO's side of the cable

extern "C" void onWake(int /*signal*/) {}

class Reader {
 public:
  Reader(const Options& options, Wire& wire, std::mutex& lock, std::vector<WireEvent>& events)
      : options_(options), wire_(wire), lock_(lock), events_(events) {}

  /// Starts reading `fd` (a configured OUT endpoint) in a thread of its own.
  void start(int fd) {
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this, fd] { run(fd); });
    // The cable's hardware does not wait for the host's programs: ahead of
    // them on the guest's one processor, it wakes when its FIFO has room
    // (best effort: without it the wire idles now and then, never faster).
    sched_param priority{};
    priority.sched_priority = kReaderPriority;
    pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &priority);
  }

  /// Stops the thread, waking it from a read or a wait.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    while (running_) {
      pthread_kill(thread_.native_handle(), SIGUSR2);
      std::this_thread::sleep_for(kStopRetry);
    }
    thread_.join();
  }

  /// Nothing in the FIFO, no stall, and the host has given nothing for the
  /// quiet time (or the reader has ended).
  bool drained(Time now) {
    std::lock_guard<std::mutex> guard(lock_);
    if (now < wire_.lastEnd() || now < stallUntil_) return false;
    if (!running_) return true;
    return readingSince_ && now - *readingSince_ >= std::chrono::duration<double>(options_.quietSeconds);
  }

  /// Set once the cable has left the bus or been pulled out: when, and which.
  std::optional<Time> goneAt() {
    std::lock_guard<std::mutex> guard(lock_);
    return goneAt_;
  }
  bool left() const { return left_; }

 private:
  void run(int fd) {
    std::uint8_t packet[kBulkPacketBytes];
    while (true) {
      const std::optional<Time> readyAt = nextReadTime();
      if (!readyAt || !waitUntil(*readyAt)) break;
      {
        std::lock_guard<std::mutex> guard(lock_);
        readingSince_ = Clock::now();
      }
      const ssize_t got = read(fd, packet, sizeof packet);
      const Time arrival = Clock::now();
      {
        std::lock_guard<std::mutex> guard(lock_);
        readingSince_.reset();
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // The host went (a disconnect, a reset): the endpoint is gone.
        std::fprintf(stderr, "usb_midi_cable: the OUT endpoint ended: %s\n", std::strerror(errno));
        break;
      }
      if (!takePacket(packet, static_cast<std::size_t>(got), arrival)) break;
    }
    running_ = false;
  }

  std::optional<Time> nextReadTime() {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return std::nullopt;
    return std::max(wire_.roomFor(kMostMidiBytesPerBulkPacket, Clock::now()), stallUntil_);
  }

  /// Waits until `when`; false when asked to stop.
  bool waitUntil(Time when) {
    std::unique_lock<std::mutex> guard(lock_);
    return !wake_.wait_until(guard, when, [this] { return stopping_; });
  }

  /// The packet's MIDI bytes onto the wire, then any fault it brings on;
  /// false when the cable is gone.
  bool takePacket(const std::uint8_t* packet, std::size_t size, Time arrival) {
    std::unique_lock<std::mutex> guard(lock_);
    for (std::size_t at = 0; at + kEventPacketBytes <= size; at += kEventPacketBytes) {
      if ((packet[at] >> kCableShift) != 0) continue;  // a cable number the cable does not have
      const std::size_t count = midiBytesOf(packet[at]);
      for (std::size_t i = 0; i < count; ++i) wire_.push(packet[at + 1 + i], arrival);
    }
    const std::size_t done = wire_.sysexCount();
    if (options_.stallAfter != 0 && !stalled_ && done >= options_.stallAfter) {
      stalled_ = true;
      const Time from = wire_.sysexEnd(options_.stallAfter);
      stallUntil_ = from + std::chrono::duration_cast<Nanos>(
                               std::chrono::duration<double>(options_.stallSeconds));
      events_.push_back({"stall", from, stallUntil_});
    }
    const std::size_t goneAfter = options_.leaveAfter ? options_.leaveAfter : options_.unplugAfter;
    if (goneAfter == 0 || done < goneAfter) return true;
    const Time when = wire_.sysexEnd(goneAfter);
    if (wake_.wait_until(guard, when, [this] { return stopping_; })) return false;
    goneAt_ = when;
    left_ = options_.leaveAfter != 0;
    events_.push_back({left_ ? "leave" : "unplug", when, std::nullopt});
    guard.unlock();
    if (!left_) pullOut();
    return false;
  }

  /// The UDC's soft disconnect: the host sees the cable pulled out.
  void pullOut() {
    DIR* udcs = opendir("/sys/class/udc");
    if (!udcs) {
      std::perror("usb_midi_cable: /sys/class/udc");
      return;
    }
    while (dirent* entry = readdir(udcs)) {
      if (entry->d_name[0] == '.') continue;
      std::ofstream control(std::string("/sys/class/udc/") + entry->d_name + "/soft_connect");
      control << "disconnect";
      control.flush();
      if (!control) std::fprintf(stderr, "usb_midi_cable: could not disconnect %s\n", entry->d_name);
    }
    closedir(udcs);
  }

  const Options& options_;
  Wire& wire_;
  std::mutex& lock_;
  std::vector<WireEvent>& events_;
  std::condition_variable wake_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  bool stopping_ = false;
  bool stalled_ = false;
  Time stallUntil_{};
  std::optional<Time> readingSince_;
  std::optional<Time> goneAt_;
  std::atomic<bool> left_{false};
};

// ---------------------------------------------------------------------------
// The device: ep0 and the endpoints' files

class Device {
 public:
  Device(const Options& options, Reader& reader) : options_(options), reader_(reader) {}
  ~Device() { unplug(); }

  /// Opens the controller's file and hands gadgetfs the descriptors: the
  /// host sees the cable plugged in.
  bool plugIn() {
    const std::string path = options_.gadgetDir + "/" + controllerName();
    control_ = open(path.c_str(), O_RDWR);
    if (control_ < 0) {
      std::fprintf(stderr, "usb_midi_cable: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
    const Bytes message = deviceConfigMessage();
    if (write(control_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
      std::fprintf(stderr, "usb_midi_cable: gadgetfs refused the descriptors: %s\n", std::strerror(errno));
      return false;
    }
    return true;
  }

  int controlFd() const { return control_; }

  /// Handles the events gadgetfs has for ep0; false on a fault of ours.
  bool handleEvents() {
    usb_gadgetfs_event events[5];
    const ssize_t got = read(control_, events, sizeof events);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EIDRM) return true;
      std::fprintf(stderr, "usb_midi_cable: reading ep0: %s\n", std::strerror(errno));
      return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
      switch (events[i].type) {
        case GADGETFS_SETUP:
          if (!handleSetup(events[i].u.setup)) return false;
          break;
        case GADGETFS_DISCONNECT:
          unconfigure();
          break;
        default:  // connect, suspend: nothing to do
          break;
      }
    }
    return true;
  }

  void unconfigure() {
    reader_.stop();
    closeEndpoints();
  }

  /// Leaves the bus. The reader stops first: gadgetfs unbinds the device
  /// only once no read is pending on an endpoint (it would wait for it).
  /// Then the controller's file closes, which disconnects the device with
  /// its endpoints still enabled, so that the host's transfers fail as a
  /// gone device's: on endpoints closed under a device still there they
  /// would fail one by one, and snd-usbmidi would refill each from the
  /// card's buffer, dropping it, until the card went.
  void unplug() {
    reader_.stop();
    if (control_ >= 0) close(control_);
    control_ = -1;
    closeEndpoints();
  }

 private:
  /// The controller's file under the gadgetfs mount: the one not an endpoint's.
  std::string controllerName() const {
    std::string name = "dummy_udc";
    if (DIR* dir = opendir(options_.gadgetDir.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate[0] != '.' && candidate.rfind("ep", 0) != 0) name = candidate;
      }
      closedir(dir);
    }
    return name;
  }

  bool handleSetup(const usb_ctrlrequest& setup) {
    const std::uint16_t value = le16toh(setup.wValue);
    const std::uint16_t length = le16toh(setup.wLength);
    const bool standard = (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD;
    if (standard && setup.bRequest == USB_REQ_GET_DESCRIPTOR && (value >> 8) == USB_DT_STRING) {
      const std::optional<Bytes> text = stringFor(static_cast<std::uint8_t>(value & 0xFF), options_);
      return text ? reply(*text, length) : stall(setup);
    }
    if (standard && setup.bRequest == USB_REQ_SET_CONFIGURATION) {
      unconfigure();
      if ((value & 0xFF) == kConfigurationValue && !configure()) return false;
      return acknowledge();
    }
    if (standard && setup.bRequest == USB_REQ_SET_INTERFACE) {
      return value == 0 ? acknowledge() : stall(setup);  // one setting per interface
    }
    if (standard && setup.bRequest == USB_REQ_GET_INTERFACE) {
      return reply(Bytes{0}, length);
    }
    return stall(setup);
  }

  /// Opens and enables both endpoints, then starts reading the OUT one.
  bool configure() {
    out_ = openEndpoint(kOutEndpointFile, kOutEndpointAddress);
    in_ = openEndpoint(kInEndpointFile, kInEndpointAddress);
    if (out_ < 0 || in_ < 0) return false;
    reader_.start(out_);
    return true;
  }

  int openEndpoint(const char* file, std::uint8_t address) {
    const std::string path = options_.gadgetDir + "/" + file;
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
      std::fprintf(stderr, "usb_midi_cable: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
      return -1;
    }
    const Bytes message = endpointConfigMessage(address);
    if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
      std::fprintf(stderr, "usb_midi_cable: gadgetfs refused %s: %s\n", file, std::strerror(errno));
      close(fd);
      return -1;
    }
    return fd;
  }

  void closeEndpoints() {
    for (int* fd : {&out_, &in_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  // The status stage of a request without data: a read of nothing.
  bool acknowledge() {
    if (read(control_, nullptr, 0) < 0 && errno != EL2HLT) {
      std::fprintf(stderr, "usb_midi_cable: acknowledging a request: %s\n", std::strerror(errno));
    }
    return true;
  }

  bool reply(const Bytes& data, std::uint16_t length) {
    const std::size_t size = std::min<std::size_t>(data.size(), length);
    if (write(control_, data.data(), size) < 0) {
      std::fprintf(stderr, "usb_midi_cable: answering a request: %s\n", std::strerror(errno));
    }
    return true;
  }

  // A stall: an I/O in the direction the request does not go.
  bool stall(const usb_ctrlrequest& setup) {
    std::uint8_t none = 0;
    if (setup.bRequestType & USB_DIR_IN) {
      (void)!read(control_, &none, 0);
    } else {
      (void)!write(control_, &none, 0);
    }
    return true;
  }

  const Options& options_;
  Reader& reader_;
  int control_ = -1;
  int out_ = -1;
  int in_ = -1;
};

// ---------------------------------------------------------------------------

int blockedSignals(sigset_t& set) {
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGHUP}) sigaddset(&set, signal);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

void installWake() {
  struct sigaction action {};
  action.sa_handler = onWake;  // no SA_RESTART: a read on an endpoint ends with EINTR
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
}

enum class Ending { kNow, kWhenDrained };

int run(const Options& options) {
  sigset_t set;
  const int signals = blockedSignals(set);
  if (signals < 0) {
    std::perror("usb_midi_cable: signalfd");
    return kSetupFailedStatus;
  }
  installWake();
  std::mutex lock;
  Wire wire(options.stopBits);
  std::vector<WireEvent> events;
  Reader reader(options, wire, lock, events);
  Device device(options, reader);
  if (!device.plugIn()) return kSetupFailedStatus;

  std::optional<Ending> ending;
  bool failed = false;
  while (true) {
    pollfd watched[2] = {{device.controlFd(), POLLIN, 0}, {signals, POLLIN, 0}};
    poll(watched, 2, kPollMs);
    if (watched[1].revents & POLLIN) {
      signalfd_siginfo info{};
      while (read(signals, &info, sizeof info) == sizeof info) {
        ending = info.ssi_signo == SIGUSR1 && ending != Ending::kNow ? Ending::kWhenDrained : Ending::kNow;
      }
    }
    if ((watched[0].revents & (POLLIN | POLLHUP)) && !device.handleEvents()) {
      failed = true;
      break;
    }
    if (ending == Ending::kNow || reader.left()) break;
    if (ending == Ending::kWhenDrained && reader.drained(Clock::now())) break;
  }
  const Time cutoff = reader.goneAt().value_or(Clock::now());
  device.unplug();
  std::lock_guard<std::mutex> guard(lock);
  if (!writeRecord(options, wire, events, cutoff)) {
    std::fprintf(stderr, "usb_midi_cable: cannot write the record %s\n", options.record.c_str());
    return kSetupFailedStatus;
  }
  return failed ? kSetupFailedStatus : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = readOptions(argc, argv);
  if (!options) return kUsageStatus;
  return run(*options);
}
