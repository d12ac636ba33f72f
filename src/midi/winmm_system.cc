// The port layer on Windows: the WinMM MIDI output calls, no other library.
// A SysEx message goes out with midiOutLongMsg, one message per call, and the
// call returns once the driver has marked its buffer done (its bytes handed
// on), or with an error after a time no message needs.
//
// What the WinMM errors mean here:
// - A port is exclusive on Windows: MMSYSERR_ALLOCATED on opening means
//   another program holds it (kInUse).
// - A device that goes away (a USB interface unplugged) is dropped from the
//   device list, and its open handle then fails with MMSYSERR_NODRIVER or
//   MIDIERR_NODEVICE. So the port "went away" (kGone) when no device of its
//   name is listed any more, or when a message fails with one of those two.
// - Every other error is the system's refusal (kFailed), named with its
//   MMSYSERR_/MIDIERR_ name and midiOutGetErrorTextW's text.
// - Windows' new MIDI service, which WinMM goes through on Windows 11, marks
//   a buffer done inside midiOutLongMsg once it has read it. When nothing
//   reads its pipe for 1 s, the call returns MMSYSERR_ERROR (an abort inside)
//   with the message's bytes perhaps already on their way to the device; every
//   later call then fails at once. So a message that midiOutLongMsg fails with
//   MMSYSERR_ERROR counts as taken: part of it may have reached the device.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "midi/midi_output.h"
#include "platform/file_names.h"

namespace {

constexpr const char* kApiName = "Windows MultiMedia";
/// Timer resolution asked for while a port is open, so the pace is kept to
/// the millisecond rather than to the default 15.6 ms tick.
constexpr UINT kTimerResolutionMs = 1;
/// Longest wait for a driver to finish with one message, far above the
/// 166 ms a 520-byte message takes on a MIDI cable: the longest a send blocks.
constexpr std::chrono::seconds kDoneTimeoutSeconds(3);
constexpr std::chrono::milliseconds kDoneTimeout(kDoneTimeoutSeconds);
static_assert(kDoneTimeout <= kLongestWinMmSend,
              "a send blocks no longer than the port layer promises");

using Clock = std::chrono::steady_clock;

/// The name WinMM gives `code` in its headers.
std::string errorName(MMRESULT code) {
  struct Named {
    MMRESULT code;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {MMSYSERR_ERROR, "MMSYSERR_ERROR"},
      {MMSYSERR_BADDEVICEID, "MMSYSERR_BADDEVICEID"},
      {MMSYSERR_NOTENABLED, "MMSYSERR_NOTENABLED"},
      {MMSYSERR_ALLOCATED, "MMSYSERR_ALLOCATED"},
      {MMSYSERR_INVALHANDLE, "MMSYSERR_INVALHANDLE"},
      {MMSYSERR_NODRIVER, "MMSYSERR_NODRIVER"},
      {MMSYSERR_NOMEM, "MMSYSERR_NOMEM"},
      {MMSYSERR_NOTSUPPORTED, "MMSYSERR_NOTSUPPORTED"},
      {MMSYSERR_INVALFLAG, "MMSYSERR_INVALFLAG"},
      {MMSYSERR_INVALPARAM, "MMSYSERR_INVALPARAM"},
      {MMSYSERR_HANDLEBUSY, "MMSYSERR_HANDLEBUSY"},
      {MMSYSERR_MOREDATA, "MMSYSERR_MOREDATA"},
      {MIDIERR_UNPREPARED, "MIDIERR_UNPREPARED"},
      {MIDIERR_STILLPLAYING, "MIDIERR_STILLPLAYING"},
      {MIDIERR_NOMAP, "MIDIERR_NOMAP"},
      {MIDIERR_NOTREADY, "MIDIERR_NOTREADY"},
      {MIDIERR_NODEVICE, "MIDIERR_NODEVICE"},
      {MIDIERR_INVALIDSETUP, "MIDIERR_INVALIDSETUP"},
      {MIDIERR_BADOPENMODE, "MIDIERR_BADOPENMODE"},
      {MIDIERR_DONT_CONTINUE, "MIDIERR_DONT_CONTINUE"},
  };
  for (const Named& named : kNames) {
    if (named.code == code) return named.name;
  }
  return "WinMM error " + std::to_string(code);
}

/// `code` named, with the system's text for it: "MMSYSERR_NODRIVER: ...".
std::string describe(MMRESULT code) {
  wchar_t text[MAXERRORLENGTH] = {};
  if (midiOutGetErrorTextW(code, text, MAXERRORLENGTH) != MMSYSERR_NOERROR || text[0] == L'\0') {
    return errorName(code);
  }
  return errorName(code) + ": " + utf8FromWide(text);
}

/// The name of every MIDI output device, by device id; empty where WinMM
/// gives none.
std::vector<std::string> deviceNames() {
  std::vector<std::string> names;
  const UINT count = midiOutGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    MIDIOUTCAPSW caps{};
    const bool named = midiOutGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR;
    names.push_back(named ? utf8FromWide(caps.szPname) : std::string());
  }
  return names;
}

/// Whether a device named `name` is listed.
bool isListed(const std::string& name) {
  for (const std::string& listed : deviceNames()) {
    if (listed == name) return true;
  }
  return false;
}

/// Whether a failure with `code` on a port that worked means its device left.
bool meansGone(MMRESULT code) { return code == MMSYSERR_NODRIVER || code == MIDIERR_NODEVICE; }

/// What to do when the new MIDI service aborts a long message: some devices'
/// updates fail that way on it, and Windows can put WinMM back on its old stack.
constexpr const char* kOldStackAdvice =
    "Windows' new MIDI service aborted the message: switch WinMM back to its old MIDI stack "
    "(the registry value UseLegacyMidi that Microsoft's documentation of the service "
    "describes), then send the whole file again.";

/// Whether midiOutLongMsg failing with `code` may have let the message's bytes
/// out: the new MIDI service's abort, after it had the message in its pipe.
bool mayHaveTaken(MMRESULT code) { return code == MMSYSERR_ERROR; }

/// One message handed to the driver: its bytes and header, kept together so
/// that a driver that never hands them back can keep them, and the word that
/// the driver is done with them, which its thread sets (`header.dwUser`
/// points here).
struct Message {
  MIDIHDR header{};
  std::vector<std::uint8_t> bytes;
  std::atomic<bool> done{false};
};

/// The driver's callback, on its own thread: a buffer it is done with
/// (MOM_DONE) marks its message done, then wakes the sender through the
/// event `instance` names.
void CALLBACK onDriverMessage(HMIDIOUT /*handle*/, UINT message, DWORD_PTR instance,
                              DWORD_PTR first, DWORD_PTR /*second*/) {
  if (message != MOM_DONE) return;
  const auto* header = reinterpret_cast<const MIDIHDR*>(first);
  reinterpret_cast<Message*>(header->dwUser)->done.store(true, std::memory_order_release);
  SetEvent(reinterpret_cast<HANDLE>(instance));
}

class WinMmPort : public MidiOutputPort {
 public:
  WinMmPort(HMIDIOUT handle, HANDLE doneEvent, std::string name)
      : handle_(handle), doneEvent_(doneEvent), name_(std::move(name)) {
    timeBeginPeriod(kTimerResolutionMs);
  }
  ~WinMmPort() override {
    // Refused while a stuck driver still holds a buffer: the handle then
    // stays with the driver, and so does its event.
    if (midiOutClose(handle_) == MMSYSERR_NOERROR) CloseHandle(doneEvent_);
    timeEndPeriod(kTimerResolutionMs);
  }
  WinMmPort(const WinMmPort&) = delete;
  WinMmPort& operator=(const WinMmPort&) = delete;

  bool send(const std::uint8_t* bytes, std::size_t size, PortError& error) override {
    auto message = std::make_unique<Message>();
    message->bytes.assign(bytes, bytes + size);
    MIDIHDR& header = message->header;
    header.lpData = reinterpret_cast<LPSTR>(message->bytes.data());
    header.dwBufferLength = static_cast<DWORD>(size);
    header.dwBytesRecorded = static_cast<DWORD>(size);
    header.dwUser = reinterpret_cast<DWORD_PTR>(message.get());
    MMRESULT result = midiOutPrepareHeader(handle_, &header, sizeof header);
    bool handedOver = false;
    if (result == MMSYSERR_NOERROR) {
      result = midiOutLongMsg(handle_, &header, sizeof header);
      handedOver = true;
      if (result != MMSYSERR_NOERROR) takeBack(message);
    }
    if (result != MMSYSERR_NOERROR) {
      error = failure(result);
      error.taken = handedOver && mayHaveTaken(result);
      if (error.taken) error.advice = kOldStackAdvice;
      return false;
    }
    if (!waitUntilDone(*message, kDoneTimeout)) {
      error = {PortFault::kFailed,
               "the driver never finished the message; waited " +
                   std::to_string(kDoneTimeoutSeconds.count()) + " s",
               true};
      // Left with the driver, never asked back with midiOutReset: that would
      // send note-offs on every channel right behind the cut message. The
      // buffer stays the driver's (it may yet read it), and so does the port.
      message.release();
      return false;
    }
    takeBack(message);
    return true;
  }

  bool stillThere(PortError& error) override {
    if (isListed(name_)) return true;
    error = {PortFault::kGone, ""};
    return false;
  }

  /// send() returns once the driver is done with a message: nothing is left.
  bool finish(PortError& /*error*/) override { return true; }

  /// Windows shows no other sender: a port is exclusive to one program.
  std::vector<std::string> otherSenders() override { return {}; }

 private:
  /// Waits at most `timeout` for the driver to be done with `message`. The
  /// event may also carry a wake-up meant for an earlier message: the
  /// message's own word decides.
  bool waitUntilDone(const Message& message, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!message.done.load(std::memory_order_acquire)) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      WaitForSingleObject(doneEvent_, static_cast<DWORD>(left.count()));
    }
    return true;
  }

  /// Asks the driver for `message`'s header back, and frees the message only
  /// when the driver lets go of it. A driver that keeps it (the new MIDI
  /// service after an abort, MIDIERR_STILLPLAYING) may still read the bytes,
  /// and its late MOM_DONE writes through the header's `dwUser`: the message
  /// then stays the driver's, as after a timeout.
  void takeBack(std::unique_ptr<Message>& message) {
    if (midiOutUnprepareHeader(handle_, &message->header, sizeof message->header) !=
        MMSYSERR_NOERROR) {
      message.release();
    }
  }

  /// The fault `code` stands for on a port that was open and working.
  PortError failure(MMRESULT code) const {
    if (meansGone(code) || !isListed(name_)) return {PortFault::kGone, ""};
    return {PortFault::kFailed, describe(code)};
  }

  const HMIDIOUT handle_;
  const HANDLE doneEvent_;
  const std::string name_;
};

class WinMmSystem : public MidiSystem {
 public:
  WinMmSystem() {
    for (const std::string& name : deviceNames()) {
      if (!name.empty()) outputs_.push_back({name, kApiName, ""});
    }
  }

  const std::vector<MidiPortInfo>& outputs() const override { return outputs_; }

  std::unique_ptr<MidiOutputPort> open(std::size_t index, PortError& error) override {
    if (index >= outputs_.size()) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    const std::string& name = outputs_[index].name;
    UINT id = 0;
    if (!findDevice(index, id)) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    const HANDLE doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (doneEvent == nullptr) {
      error = {PortFault::kFailed, "no event for the driver to signal"};
      return nullptr;
    }
    HMIDIOUT handle = nullptr;
    const MMRESULT opened =
        midiOutOpen(&handle, id, reinterpret_cast<DWORD_PTR>(&onDriverMessage),
                    reinterpret_cast<DWORD_PTR>(doneEvent), CALLBACK_FUNCTION);
    if (opened != MMSYSERR_NOERROR) {
      CloseHandle(doneEvent);
      if (opened == MMSYSERR_ALLOCATED) {
        error = {PortFault::kInUse, ""};
      } else if (!isListed(name)) {
        error = {PortFault::kGone, ""};
      } else {
        error = {PortFault::kFailed, describe(opened)};
      }
      return nullptr;
    }
    auto port = std::make_unique<WinMmPort>(handle, doneEvent, name);
    // The list may have changed while the port opened: it must be the one named.
    const std::vector<std::string> names = deviceNames();
    if (id >= names.size() || names[id] != name) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    return port;
  }

 private:
  /// The device id of outputs_[index] now: the same place among the devices
  /// of its name as when the list was made (device ids shift when a device
  /// before it goes). False when there is none.
  bool findDevice(std::size_t index, UINT& id) const {
    const std::string& name = outputs_[index].name;
    std::size_t before = 0;
    for (std::size_t i = 0; i < index; ++i) before += outputs_[i].name == name ? 1 : 0;
    const std::vector<std::string> names = deviceNames();
    for (UINT candidate = 0; candidate < names.size(); ++candidate) {
      if (names[candidate] != name) continue;
      if (before == 0) {
        id = candidate;
        return true;
      }
      --before;
    }
    return false;
  }

  std::vector<MidiPortInfo> outputs_;
};

}  // namespace

std::unique_ptr<MidiSystem> openMidiSystem() { return std::make_unique<WinMmSystem>(); }
