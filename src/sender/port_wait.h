// Finding the port a transfer goes to: the one --port names now, or with
// --wait one that appears and stands half a second with no change the
// port watch reports (a device re-enumerating as it enters its bootloader
// drops and comes back within that).
#ifndef VORLANE_SENDER_PORT_WAIT_H_
#define VORLANE_SENDER_PORT_WAIT_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "midi/midi_output.h"
#include "sender/port_choice.h"
#include "sender/send_options.h"

/// Opens the machine's MIDI system; called only once the ports are needed.
using MidiSystemOpener = std::function<std::unique_ptr<MidiSystem>()>;

/// The port a transfer goes to, on the system that lists it (which stays
/// open while the port is used).
struct ChosenPort {
  std::unique_ptr<MidiSystem> system;
  std::size_t index = 0;
  PortChoiceProblem problem = PortChoiceProblem::kNone;

  /// Lists the ports afresh and chooses the one `wanted` names.
  bool chooseAfresh(const MidiSystemOpener& openSystem, const std::string& wanted);
  const MidiPortInfo& port() const { return system->outputs()[index]; }
};

/// Chooses the port `options` name into `chosen`: one there now, or with
/// --wait one that appears and settles, the wait told on `err`. False, with
/// `status` the exit status and the reason told on `err`, when there is
/// none: no match, several, the wait's limit or the stop request (`stop`).
bool findPort(const SendOptions& options, const MidiSystemOpener& openSystem,
              const std::atomic<int>& stop, std::ostream& err, ChosenPort& chosen, int& status);

#endif  // VORLANE_SENDER_PORT_WAIT_H_
