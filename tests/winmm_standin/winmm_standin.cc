// A stand-in winmm.dll for the tests under Wine: one MIDI output port that
// records every message with its time, and fails on request the way a real
// driver or a real device can. vorlane-send.exe loads it in place of Wine's
// own winmm.dll when it lies beside the .exe and WINEDLLOVERRIDES says
// winmm=n. Only what vorlane-send.exe imports is here.
//
// Asked for through environment variables:
//   VORLANE_STANDIN_PORT           the port's name (default "vorlane stand-in")
//   VORLANE_STANDIN_RECORD         file that gets one line per event (below)
//   VORLANE_STANDIN_DRIVER         when a message's buffer is marked done:
//                                    quick    at once, inside midiOutLongMsg (default)
//                                    holding  after its time on a MIDI cable, from a
//                                             thread of its own, as a driver that
//                                             keeps the buffer until its bytes are out
//                                    never    never, not even on midiOutReset
//                                    service  as Windows' new MIDI service: at once, inside
//                                             midiOutLongMsg, once the service has read
//                                             it, until the service stops reading (below)
//   VORLANE_STANDIN_SERVICE_STALL  with the service driver: the service reads nothing
//                                  from message N (from 1) on. That call takes the
//                                  message's bytes (recorded as sent: they may still
//                                  reach the device), waits 1 s, and returns
//                                  MMSYSERR_ERROR with the buffer never marked done;
//                                  every later call that would send (midiOutPrepareHeader,
//                                  midiOutLongMsg, midiOutReset) fails at once with
//                                  MMSYSERR_ERROR
//   VORLANE_STANDIN_SERVICE_HOLD   with the stall: the service keeps the header of the
//                                  message it gave up on (midiOutUnprepareHeader answers
//                                  MIDIERR_STILLPLAYING) and hands it back only as the
//                                  port closes, with a late MOM_DONE, after it read the
//                                  header and its bytes once more
//   VORLANE_STANDIN_OPEN_ERROR     midiOutOpen returns this MMRESULT (e.g. 4,
//                                  MMSYSERR_ALLOCATED: another program holds the port)
//   VORLANE_STANDIN_FAIL_MESSAGE   message N (from 1) fails, the device still listed,
//   VORLANE_STANDIN_FAIL_ERROR     with this MMRESULT (default 6, MMSYSERR_NODRIVER)
//   VORLANE_STANDIN_UNPLUG_AFTER   once message N is done the device is unplugged:
//                                  no longer listed, and its handle fails every call
//                                  with MMSYSERR_NODRIVER
//   VORLANE_STANDIN_PLUG_IN_AFTER  the device is plugged in (listed, and opens) only
//                                  this many milliseconds after the process first
//                                  asked for the device list
//   VORLANE_STANDIN_AT_OPEN        the device list changes as midiOutOpen is called:
//                                    unplug   the device is gone (MMSYSERR_BADDEVICEID)
//                                    replace  it opens, and another device takes its id
//
// The record, one line per event, times in microseconds of the performance counter:
//   open
//   sent N TIME HEX      message N taken, its bytes in hex
//   done N TIME          message N's buffer marked done
//   refused N TIME       message N failed
//   aborted N TIME       message N, taken, given up on by the service: its call fails
//   late N TIME STATE    message N's kept header handed back as the port closes;
//                        STATE "intact", or "changed" when the header or its bytes
//                        were no longer what the sender handed over (freed)
//   reset TIME
//   close
//
// A test double, so its state is the process's: one port, one device. As on
// Windows, the port is exclusive: while one process holds it open (a named
// mutex says so), midiOutOpen in another returns MMSYSERR_ALLOCATED.
#define _WINMM_  // declares the WinMM functions without dllimport: this is winmm.dll
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kMidiBytesPerSecond = 3125;
constexpr LONGLONG kMicrosPerSecond = 1000000;
constexpr LONGLONG kMicrosPerMilli = 1000;
constexpr WORD kManufacturerId = 0xFFFF;  // none registered
constexpr WORD kAllChannels = 0xFFFF;
/// How long the new service waits for its pipe to be read before it gives a call up.
constexpr DWORD kServiceReadTimeoutMs = 1000;

enum class DriverKind { kQuick, kHolding, kNever, kService };

/// One message the driver holds.
struct Pending {
  MIDIHDR* header;
  unsigned number;
  LONGLONG doneAt;  // microseconds
};

struct Device {
  std::wstring name = L"vorlane stand-in";
  std::wstring recordPath;
  DriverKind driver = DriverKind::kQuick;
  MMRESULT openError = MMSYSERR_NOERROR;
  unsigned failMessage = 0;
  MMRESULT failError = MMSYSERR_NODRIVER;
  unsigned unplugAfter = 0;
  unsigned serviceStall = 0;
  bool serviceHolds = false;
  std::wstring atOpen;

  CRITICAL_SECTION lock;
  bool configured = false;
  bool open = false;
  bool unplugged = false;
  /// When the device is plugged in (microseconds of the performance counter);
  /// 0: from the start.
  LONGLONG pluggedInAt = 0;
  bool serviceStalled = false;
  /// The header the service gave up on and keeps, with its number and a copy
  /// of the header and bytes as they were handed over; null: none.
  MIDIHDR* kept = nullptr;
  unsigned keptNumber = 0;
  MIDIHDR keptHeader{};
  std::string keptBytes;
  unsigned messages = 0;
  DWORD callbackType = CALLBACK_NULL;
  DWORD_PTR callback = 0;
  DWORD_PTR callbackInstance = 0;
  LONGLONG cableFreeAt = 0;
  // The holding driver's queue, worked through by its thread.
  static constexpr unsigned kQueueSize = 64;
  Pending queue[kQueueSize];
  unsigned queueFirst = 0;
  unsigned queueCount = 0;
  HANDLE queueWake = nullptr;
  HANDLE worker = nullptr;
  HANDLE heldMark = nullptr;
};

/// The named mutex that marks the port held, machine-wide as Windows' own hold is.
constexpr const wchar_t* kHeldMarkName = L"Local\\vorlane-standin-port-held";

Device device;

std::wstring environment(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD size = GetEnvironmentVariableW(name, value, sizeof value / sizeof value[0]);
  if (size == 0 || size >= sizeof value / sizeof value[0]) return std::wstring();
  return std::wstring(value, size);
}

unsigned environmentNumber(const wchar_t* name) {
  const std::wstring text = environment(name);
  return text.empty() ? 0 : static_cast<unsigned>(std::wcstoul(text.c_str(), nullptr, 10));
}

LONGLONG nowMicros() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return count.QuadPart / frequency.QuadPart * kMicrosPerSecond +
         count.QuadPart % frequency.QuadPart * kMicrosPerSecond / frequency.QuadPart;
}

/// Appends `line` to the record, at once, so that a killed process leaves it whole.
void record(const std::string& line) {
  if (device.recordPath.empty()) return;
  FILE* file = _wfopen(device.recordPath.c_str(), L"ab");
  if (file == nullptr) return;
  std::fputs((line + "\n").c_str(), file);
  std::fclose(file);
}

std::string timed(const char* event, unsigned number, LONGLONG micros) {
  return std::string(event) + " " + std::to_string(number) + " " + std::to_string(micros);
}

void configure() {
  if (device.configured) return;
  device.configured = true;
  InitializeCriticalSection(&device.lock);
  const std::wstring name = environment(L"VORLANE_STANDIN_PORT");
  if (!name.empty()) device.name = name.substr(0, MAXPNAMELEN - 1);
  device.recordPath = environment(L"VORLANE_STANDIN_RECORD");
  const std::wstring driver = environment(L"VORLANE_STANDIN_DRIVER");
  if (driver == L"holding") device.driver = DriverKind::kHolding;
  if (driver == L"never") device.driver = DriverKind::kNever;
  if (driver == L"service") device.driver = DriverKind::kService;
  device.serviceStall = environmentNumber(L"VORLANE_STANDIN_SERVICE_STALL");
  device.serviceHolds = environmentNumber(L"VORLANE_STANDIN_SERVICE_HOLD") != 0;
  device.openError = environmentNumber(L"VORLANE_STANDIN_OPEN_ERROR");
  device.failMessage = environmentNumber(L"VORLANE_STANDIN_FAIL_MESSAGE");
  device.unplugAfter = environmentNumber(L"VORLANE_STANDIN_UNPLUG_AFTER");
  device.atOpen = environment(L"VORLANE_STANDIN_AT_OPEN");
  if (const unsigned after = environmentNumber(L"VORLANE_STANDIN_PLUG_IN_AFTER"); after != 0) {
    device.pluggedInAt = nowMicros() + static_cast<LONGLONG>(after) * kMicrosPerMilli;
  }
  if (!environment(L"VORLANE_STANDIN_FAIL_ERROR").empty()) {
    device.failError = environmentNumber(L"VORLANE_STANDIN_FAIL_ERROR");
  }
}

/// Whether the device is plugged in now.
bool listed() { return !device.unplugged && nowMicros() >= device.pluggedInAt; }

/// Tells the sender `message` (MOM_OPEN, MOM_DONE with its header, MOM_CLOSE)
/// as it asked to be told: through its event or its function.
void tell(UINT message, MIDIHDR* header = nullptr) {
  if (device.callbackType == CALLBACK_EVENT) SetEvent(reinterpret_cast<HANDLE>(device.callback));
  if (device.callbackType == CALLBACK_FUNCTION) {
    reinterpret_cast<DRVCALLBACK*>(device.callback)(reinterpret_cast<HDRVR>(&device), message,
                                                     device.callbackInstance,
                                                     reinterpret_cast<DWORD_PTR>(header), 0);
  }
}

/// Marks `header` done and tells the sender as it asked to be told. Under the lock.
void markDone(MIDIHDR* header, unsigned number) {
  record(timed("done", number, nowMicros()));
  header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
  MemoryBarrier();
  tell(MOM_DONE, header);
  if (device.unplugAfter != 0 && number >= device.unplugAfter) device.unplugged = true;
}

/// The new service's answer to a message it never reads: the call waits its
/// time out and fails, the buffer handed back unmarked, and the service
/// refuses everything after. Under the lock.
MMRESULT abandonUnread(MIDIHDR* header, unsigned number) {
  Sleep(kServiceReadTimeoutMs);
  record(timed("aborted", number, nowMicros()));
  device.serviceStalled = true;
  if (!device.serviceHolds) {
    header->dwFlags &= ~MHDR_INQUEUE;
    return MMSYSERR_ERROR;
  }
  device.kept = header;
  device.keptNumber = number;
  device.keptHeader = *header;
  device.keptBytes.assign(header->lpData, header->dwBufferLength);
  return MMSYSERR_ERROR;
}

/// The kept header handed back at last: read once more, as the service would
/// read it, then marked done and told. Under the lock.
void handBackKept() {
  MIDIHDR* const header = device.kept;
  device.kept = nullptr;
  const bool intact = header->lpData == device.keptHeader.lpData &&
                      header->dwBufferLength == device.keptHeader.dwBufferLength &&
                      header->dwUser == device.keptHeader.dwUser &&
                      std::string(header->lpData, header->dwBufferLength) == device.keptBytes;
  record(timed("late", device.keptNumber, nowMicros()) + (intact ? " intact" : " changed"));
  header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
  MemoryBarrier();
  tell(MOM_DONE, header);
}

/// The holding driver's thread: marks each queued buffer done once its bytes
/// could have crossed the cable.
DWORD WINAPI holdBuffers(void*) {
  while (true) {
    WaitForSingleObject(device.queueWake, INFINITE);
    while (true) {
      EnterCriticalSection(&device.lock);
      if (!device.open) {
        LeaveCriticalSection(&device.lock);
        return 0;
      }
      if (device.queueCount == 0) {
        LeaveCriticalSection(&device.lock);
        break;
      }
      const Pending next = device.queue[device.queueFirst];
      LeaveCriticalSection(&device.lock);
      // Sleeps to within a millisecond, then waits out the rest.
      for (LONGLONG left = next.doneAt - nowMicros(); left > 0; left = next.doneAt - nowMicros()) {
        Sleep(left > 2000 ? static_cast<DWORD>(left / 1000 - 1) : 0);
      }
      EnterCriticalSection(&device.lock);
      // midiOutReset may have handed it back meanwhile.
      if (device.queueCount > 0 && device.queue[device.queueFirst].header == next.header) {
        device.queueFirst = (device.queueFirst + 1) % Device::kQueueSize;
        --device.queueCount;
        markDone(next.header, next.number);
      }
      LeaveCriticalSection(&device.lock);
    }
  }
}

bool isOurHandle(HMIDIOUT handle) {
  return device.configured && device.open && handle == reinterpret_cast<HMIDIOUT>(&device);
}

const wchar_t* errorText(MMRESULT error) {
  switch (error) {
    case MMSYSERR_ALLOCATED:
      return L"the stand-in port is held by another program";
    case MMSYSERR_NODRIVER:
      return L"the stand-in driver is not there";
    case MMSYSERR_NOMEM:
      return L"the stand-in driver is out of memory";
    case MIDIERR_NOTREADY:
      return L"the stand-in port is busy";
    case MMSYSERR_ERROR:
      return L"Unspecified error.";
    default:
      return L"a stand-in error";
  }
}

}  // namespace

extern "C" {

UINT WINAPI midiOutGetNumDevs() {
  configure();
  return listed() ? 1 : 0;
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size) {
  configure();
  if (id != 0 || !listed()) return MMSYSERR_BADDEVICEID;
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  MIDIOUTCAPSW full{};
  full.wMid = kManufacturerId;
  full.wPid = 1;
  full.vDriverVersion = 1;
  std::wcsncpy(full.szPname, device.name.c_str(), MAXPNAMELEN - 1);
  full.wTechnology = MOD_MIDIPORT;
  full.wChannelMask = kAllChannels;
  std::memcpy(caps, &full, size < sizeof full ? size : sizeof full);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT error, LPWSTR text, UINT size) {
  if (text == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  std::wcsncpy(text, errorText(error), size - 1);
  text[size - 1] = L'\0';
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                            DWORD flags) {
  configure();
  if (device.atOpen == L"unplug") device.unplugged = true;
  if (device.atOpen == L"replace") device.name = L"Another device";
  if (id != 0 || !listed()) return MMSYSERR_BADDEVICEID;
  if (device.openError != MMSYSERR_NOERROR) return device.openError;
  if (device.open) return MMSYSERR_ALLOCATED;
  const DWORD type = flags & CALLBACK_TYPEMASK;
  if (type != CALLBACK_NULL && type != CALLBACK_EVENT && type != CALLBACK_FUNCTION) {
    return MMSYSERR_NOTSUPPORTED;
  }
  device.heldMark = CreateMutexW(nullptr, FALSE, kHeldMarkName);
  if (device.heldMark == nullptr) return MMSYSERR_ERROR;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(device.heldMark);
    device.heldMark = nullptr;
    return MMSYSERR_ALLOCATED;
  }
  device.callbackType = type;
  device.callback = callback;
  device.callbackInstance = instance;
  device.open = true;
  device.messages = 0;
  device.serviceStalled = false;
  device.kept = nullptr;
  device.cableFreeAt = 0;
  if (device.driver == DriverKind::kHolding) {
    device.queueWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    device.worker = CreateThread(nullptr, 0, holdBuffers, nullptr, 0, nullptr);
  }
  record("open");
  tell(MOM_OPEN);
  *handle = reinterpret_cast<HMIDIOUT>(&device);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  if (!isOurHandle(handle)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  if (device.unplugged) return MMSYSERR_NODRIVER;
  if (device.serviceStalled) return MMSYSERR_ERROR;
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  if (!isOurHandle(handle)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  EnterCriticalSection(&device.lock);
  const bool held = (header->dwFlags & MHDR_INQUEUE) != 0;
  if (!held) header->dwFlags &= ~MHDR_PREPARED;
  LeaveCriticalSection(&device.lock);
  return held ? MIDIERR_STILLPLAYING : MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  if (!isOurHandle(handle)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
  EnterCriticalSection(&device.lock);
  const LONGLONG now = nowMicros();
  const unsigned number = ++device.messages;
  MMRESULT result = MMSYSERR_NOERROR;
  if (device.unplugged || number == device.failMessage || device.serviceStalled) {
    record(timed("refused", number, now));
    result = device.unplugged        ? MMSYSERR_NODRIVER
             : device.serviceStalled ? MMSYSERR_ERROR
                                     : device.failError;
  } else if (device.driver == DriverKind::kHolding && device.queueCount == Device::kQueueSize) {
    result = MIDIERR_NOTREADY;
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = timed("sent", number, now) + " ";
    for (DWORD i = 0; i < header->dwBufferLength; ++i) {
      const auto byte = static_cast<unsigned char>(header->lpData[i]);
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    }
    record(line);
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    if (device.driver == DriverKind::kService && number == device.serviceStall) {
      result = abandonUnread(header, number);
    } else if (device.driver == DriverKind::kQuick || device.driver == DriverKind::kService) {
      markDone(header, number);
    } else if (device.driver == DriverKind::kHolding) {
      const LONGLONG start = device.cableFreeAt > now ? device.cableFreeAt : now;
      device.cableFreeAt = start + static_cast<LONGLONG>(header->dwBufferLength) *
                                       kMicrosPerSecond / kMidiBytesPerSecond;
      device.queue[(device.queueFirst + device.queueCount) % Device::kQueueSize] = {
          header, number, device.cableFreeAt};
      ++device.queueCount;
      SetEvent(device.queueWake);
    }
  }
  LeaveCriticalSection(&device.lock);
  return result;
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle) {
  if (!isOurHandle(handle)) return MMSYSERR_INVALHANDLE;
  EnterCriticalSection(&device.lock);
  record("reset " + std::to_string(nowMicros()));
  if (device.serviceStalled) {
    LeaveCriticalSection(&device.lock);
    return MMSYSERR_ERROR;
  }
  // Hands back every buffer it holds, marked done; a driver that never does is stuck.
  while (device.queueCount > 0) {
    const Pending& next = device.queue[device.queueFirst];
    markDone(next.header, next.number);
    device.queueFirst = (device.queueFirst + 1) % Device::kQueueSize;
    --device.queueCount;
  }
  const bool unplugged = device.unplugged;
  LeaveCriticalSection(&device.lock);
  return unplugged ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle) {
  if (!isOurHandle(handle)) return MMSYSERR_INVALHANDLE;
  EnterCriticalSection(&device.lock);
  if (device.queueCount > 0) {
    LeaveCriticalSection(&device.lock);
    return MIDIERR_STILLPLAYING;
  }
  if (device.kept != nullptr) handBackKept();
  device.open = false;
  CloseHandle(device.heldMark);
  device.heldMark = nullptr;
  record("close");
  LeaveCriticalSection(&device.lock);
  if (device.worker != nullptr) {
    SetEvent(device.queueWake);
    WaitForSingleObject(device.worker, INFINITE);
    CloseHandle(device.worker);
    CloseHandle(device.queueWake);
    device.worker = nullptr;
  }
  tell(MOM_CLOSE);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT) { return TIMERR_NOERROR; }

MMRESULT WINAPI timeEndPeriod(UINT) { return TIMERR_NOERROR; }

}  // extern "C"
