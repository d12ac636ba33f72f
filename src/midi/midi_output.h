// The MIDI port layer: the machine's MIDI output ports behind a small
// interface, so the sender does not care which system MIDI library carries
// its messages (the ALSA sequencer and JACK on Linux, WinMM on Windows), and
// learns when a port or the MIDI server behind it goes away or
// its connection to the port is removed.
#ifndef VORLANE_MIDI_MIDI_OUTPUT_H_
#define VORLANE_MIDI_MIDI_OUTPUT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/port_watch.h"

/// What a bridge's port leads to (Linux: a2jmidid, jackd's ALSA MIDI
/// drivers and PipeWire pass what JACK's programs send on to a card).
struct PortBridge {
  /// The bridge's program, as users know it: "a2jmidid", "jackd", "PipeWire".
  std::string program;
  /// The sequencer port it leads to (a card's own, as a rule), by its listed
  /// name; empty when not found.
  std::string leadsTo;
  /// Why a firmware cannot go through it; empty when it can (it is then
  /// watched at the card: midi/card_watched_port.h).
  std::string refusal;
};

/// One output port as the system names it.
struct MidiPortInfo {
  /// The port's name.
  std::string name;
  /// The name of the MIDI API it comes from, as the system prints it ("ALSA",
  /// "Jack", "Windows MultiMedia").
  std::string api;
  /// Where the system numbers its ports, the port's numbers ("20:0": the ALSA
  /// sequencer's client and port, as `aconnect -l` shows them); empty elsewhere.
  /// Not part of the name: a device plugged in again may get other numbers.
  std::string address;
  /// Where the port lives, beside its name: what tells it from a port of the
  /// same name of another device, program or server, the same for every user
  /// and process that lists it while it is there (ALSA: "client 20", the
  /// sequencer client, whose number a card's port takes from the card's;
  /// JACK: "server default of user 1000", each user having servers of their
  /// own). Empty where the name alone tells (Windows).
  std::string instance{};
  /// The port's other names in its system (JACK's aliases), which may tell where it leads.
  std::vector<std::string> aliases{};
  /// Set for a bridge's port: where it leads, and whether a firmware may go through it.
  std::optional<PortBridge> bridge{};

  /// The port's identity on this machine: its API, where it lives and its
  /// name, without the port's own number in the API.
  std::string identity() const { return api + "|" + instance + "|" + name; }
};

#ifdef _WIN32
/// Longest the Windows port's send() blocks on a message its driver keeps
/// (it then leaves the message with the driver). A stop request waits
/// for the message in hand, and Windows ends a program 5 s after its console
/// window closes: within that, a stopped run still tells what it sent.
constexpr std::chrono::milliseconds kLongestWinMmSend(4000);
#endif

/// Why a port could not be opened, or stopped taking messages.
enum class PortFault {
  kNone,
  kGone,    ///< the port or its device is no longer there, no longer connected to this
            ///< sender, or the MIDI server behind it stopped; or the port now at that
            ///< place is not the one named
  kRemoved,  ///< the port is still there, but another program removed this sender's
             ///< connection to it (ALSA: a subscription undone with `aconnect -d`)
  kInUse,   ///< another program holds the port (Windows: MMSYSERR_ALLOCATED)
  kFailed,  ///< the system refused; `detail` names its error (e.g. "MMSYSERR_NODRIVER: ...")
  kStalled,  ///< the device, or the program behind the port, took nothing for kStallLimit
             ///< while it stayed there; `detail` says which
  kLostOnItsWay,  ///< the port took the message, then found that it did not pass it on as
                  ///< it was (JACK under xruns: lost, or passed on twice; a bridge that
                  ///< dropped it before the card); `detail` says how
  kUnfitBridge,  ///< the port is a bridge's that a firmware cannot go through (see
                 ///< MidiPortInfo::bridge); nothing was sent
};

/// How long a port's device, or the program behind it, may take nothing
/// while it is still there before the transfer fails: a USB device writing
/// its flash, a busy bus, a program slow to read.
constexpr std::chrono::seconds kStallLimit(10);

/// A fault and, for kFailed, kStalled and kLostOnItsWay, the words for it. kNone from a port
/// that returned false: the stop request ended its wait (see watchStop()).
struct PortError {
  PortFault fault = PortFault::kNone;
  std::string detail;
  /// The system had taken the message before it failed, so part of it may
  /// have reached the device (a driver that never hands its buffer back).
  bool taken = false;
  /// What to do about it, beyond sending again, where the system suggests
  /// something (Windows' new MIDI service); a sentence of its own, or empty.
  std::string advice{};
};

/// An open output port; closed when destroyed.
class MidiOutputPort {
 public:
  virtual ~MidiOutputPort() = default;
  /// Sends one whole message of `size` bytes, in one piece; never blocks without end.
  /// True when the system took all of it; otherwise sets `error` (kNone: the stop
  /// request came while it waited, and the message did not go out whole).
  virtual bool send(const std::uint8_t* message, std::size_t size, PortError& error) = 0;
  /// Makes the port's waits for the device (which may last as long as the
  /// device stalls) end as soon as `stop` is no longer 0. Ports whose waits
  /// end within seconds by themselves ignore it. `stop` outlives the port.
  virtual void watchStop(const std::atomic<int>& /*stop*/) {}
  /// Whether send() returns once a message has left the computer, which
  /// may still hold up to the whole message on its way to the cable (a USB
  /// interface's raw MIDI device: the interface's transfers in flight and
  /// its FIFO); false where send() returns as the system takes the message
  /// or once its bytes are on the cable.
  virtual bool takesAheadOfTheCable() const { return false; }
  /// Whether the port is still there and still connected to this sender (checked
  /// before each message, and once after the last, after finish()). Sets `error` when not.
  virtual bool stillThere(PortError& error) = 0;
  /// Waits until everything sent has reached the port's other end (JACK: its cycles;
  /// WinMM: nothing left to wait for); false with kGone when the port or server went
  /// away meanwhile.
  virtual bool finish(PortError& error) = 0;
  /// Other senders whose messages reach the same destination (their names), where the
  /// API shows them (JACK: other connections into the port; ALSA: other subscribers);
  /// empty elsewhere.
  virtual std::vector<std::string> otherSenders() = 0;
  /// The way the messages take, where it is not the plain one the port's
  /// API gives (a card's port reached through a bridge that holds the card,
  /// watched at the card); empty otherwise.
  virtual std::string way() const { return ""; }
};

/// What a MIDI API that lists no output port answered when it was tried.
struct MidiApiAnswer {
  enum class Kind {
    kNoPort,    ///< it works here and has no output port
    kNoServer,  ///< its server does not run (JACK)
    kNoDevice,  ///< its device file is missing (ALSA: /dev/snd/seq, no sequencer in the kernel)
    kNoKernelModule,  ///< the same, and the kernel has no module to load for it (ALSA: a
                      ///< container or a virtual machine without sound modules)
    kNoAccess,  ///< this user may not open its device file (ALSA: Permission denied)
    kFailed,    ///< another failure, in `detail`
    kNotBuiltIn,  ///< this vorlane-send was built without it (JACK without its library)
  };
  /// The API's name, as in MidiPortInfo::api.
  std::string api;
  Kind kind = Kind::kNoPort;
  /// The system's own words for a failure, e.g. "cannot open /dev/snd/seq:
  /// Permission denied"; empty for kNoPort, kNoServer and kNotBuiltIn.
  std::string detail;
  /// For kNoAccess, the group the device file belongs to ("audio"); empty when not known.
  std::string group;
};

/// The machine's MIDI output ports.
class MidiSystem {
 public:
  virtual ~MidiSystem() = default;
  /// Every output port, in a fixed order, from every API that works here.
  virtual const std::vector<MidiPortInfo>& outputs() const = 0;
  /// Opens the port listed as outputs()[index], found again by its name (not by a
  /// position that may have changed since the list was made) and checked after
  /// opening to be that port. Null with `error` set when it cannot be: kGone when
  /// no port of that name is there any more or another one took its place. The
  /// port must be closed before the system is destroyed.
  virtual std::unique_ptr<MidiOutputPort> open(std::size_t index, PortError& error) = 0;
  /// What each API that lists no output port answered, in the order they were
  /// tried; empty where the system tells nothing more than its list (Windows).
  virtual std::vector<MidiApiAnswer> portlessApis() const { return {}; }
  /// Starts watching every API this system lists for ports that come and go;
  /// the watch outlives the system. By default it looks again at an interval.
  virtual std::unique_ptr<PortWatch> watchPorts() const { return pollingPortWatch(); }
};

/// The MIDI system of this machine, its ports listed. Prints nothing; an API
/// that does not work here (no ALSA sequencer, no JACK server) lists no port
/// and tells why in portlessApis().
std::unique_ptr<MidiSystem> openMidiSystem();

#endif  // VORLANE_MIDI_MIDI_OUTPUT_H_
