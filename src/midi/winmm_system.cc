// The port layer on Windows: the WinMM MIDI output calls, no other library.
// A SysEx message goes out with midiOutLongMsg, one message per call, and its
// buffer is unprepared only once the driver has marked it done.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <chrono>
#include <string>
#include <thread>

#include "midi/midi_output.h"

namespace {

constexpr const char* kApiName = "Windows MultiMedia";
/// Timer resolution asked for while a port is open, so the pace is kept to
/// the millisecond rather than to the default 15.6 ms tick.
constexpr UINT kTimerResolutionMs = 1;
/// How often the buffer's done flag is looked at.
constexpr std::chrono::milliseconds kDonePollInterval(1);
/// Longest wait for a driver to finish with one message, well above what a
/// 520-byte message takes on a MIDI cable.
constexpr std::chrono::seconds kDoneTimeout(10);

/// `wide` (UTF-16) as UTF-8.
std::string utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size - 1));  // without the closing NUL
  return text;
}

class WinMmPort : public MidiOutputPort {
 public:
  explicit WinMmPort(HMIDIOUT handle) : handle_(handle) { timeBeginPeriod(kTimerResolutionMs); }
  ~WinMmPort() override {
    midiOutClose(handle_);
    timeEndPeriod(kTimerResolutionMs);
  }
  WinMmPort(const WinMmPort&) = delete;
  WinMmPort& operator=(const WinMmPort&) = delete;

  bool send(const std::uint8_t* message, std::size_t size, PortError& error) override {
    MIDIHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(const_cast<std::uint8_t*>(message));
    header.dwBufferLength = static_cast<DWORD>(size);
    header.dwBytesRecorded = static_cast<DWORD>(size);
    if (midiOutPrepareHeader(handle_, &header, sizeof header) != MMSYSERR_NOERROR) return false;
    bool sent = midiOutLongMsg(handle_, &header, sizeof header) == MMSYSERR_NOERROR;
    if (sent) sent = waitUntilDone(header);
    if (!sent) midiOutReset(handle_);  // hands the buffer back, marked done
    // Unpreparing refuses with MIDIERR_STILLPLAYING while the driver holds the buffer.
    while (midiOutUnprepareHeader(handle_, &header, sizeof header) == MIDIERR_STILLPLAYING) {
      std::this_thread::sleep_for(kDonePollInterval);
    }
    if (!sent) error = {PortFault::kFailed, ""};
    return sent;
  }

  bool stillThere(PortError& /*error*/) override { return true; }

  bool finish(PortError& /*error*/) override { return true; }

  std::vector<std::string> otherSenders() override { return {}; }

 private:
  static bool waitUntilDone(const MIDIHDR& header) {
    const auto deadline = std::chrono::steady_clock::now() + kDoneTimeout;
    // The driver sets the flag from its own thread.
    const volatile DWORD& flags = header.dwFlags;
    while ((flags & MHDR_DONE) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kDonePollInterval);
    }
    return true;
  }

  const HMIDIOUT handle_;
};

class WinMmSystem : public MidiSystem {
 public:
  WinMmSystem() {
    const UINT count = midiOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
      MIDIOUTCAPSW caps{};
      if (midiOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
      outputs_.push_back({utf8(caps.szPname), kApiName});
      ids_.push_back(id);
    }
  }

  const std::vector<MidiPortInfo>& outputs() const override { return outputs_; }

  std::unique_ptr<MidiOutputPort> open(std::size_t index, PortError& error) override {
    if (index >= ids_.size()) {
      error = {PortFault::kGone, ""};
      return nullptr;
    }
    HMIDIOUT handle = nullptr;
    const MMRESULT opened = midiOutOpen(&handle, ids_[index], 0, 0, CALLBACK_NULL);
    if (opened == MMSYSERR_ALLOCATED) {
      error = {PortFault::kInUse, ""};
      return nullptr;
    }
    if (opened != MMSYSERR_NOERROR) {
      error = {PortFault::kFailed, "error " + std::to_string(opened)};
      return nullptr;
    }
    return std::make_unique<WinMmPort>(handle);
  }

 private:
  std::vector<MidiPortInfo> outputs_;
  std::vector<UINT> ids_;
};

}  // namespace

std::unique_ptr<MidiSystem> openMidiSystem() { return std::make_unique<WinMmSystem>(); }
