// Which MIDI output port vorlane-send uses: the one the user names by its
// number in the list or by part of its name, or the only one there is.
#ifndef VORLANE_SENDER_PORT_CHOICE_H_
#define VORLANE_SENDER_PORT_CHOICE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "midi/midi_output.h"

/// Why no port was chosen.
enum class PortChoiceProblem {
  kNone,
  kNoPort,          ///< the machine has no output port
  kSeveralPorts,    ///< no port was named and there are several
  kNoMatch,         ///< the name or number fits no port
  kSeveralMatches,  ///< the name fits several ports
};

/// The port as lists and messages show it: its name, then its address where
/// it has one ("Midi Through:Midi Through Port-0 14:0").
std::string shownName(const MidiPortInfo& port);

/// Chooses from `ports` (numbered from 1). An empty `wanted` chooses the only
/// port; digits alone are a number; a port's address ("20:0") is that port;
/// anything else is part of a name (the numbers of an address aside, which
/// change when a device is plugged in again), letter case aside (in the
/// Latin, Greek, Cyrillic and Armenian scripts), and a whole name, or a whole
/// name as shownName() shows it, wins over names that only contain it.
/// On success sets `index` (counted from 0) and returns true; otherwise sets
/// `problem`.
bool choosePort(const std::vector<MidiPortInfo>& ports, const std::string& wanted,
                std::size_t& index, PortChoiceProblem& problem);

/// The ports (counted from 0) that `wanted`, taken as part of a name, picks
/// as choosePort does: those whose whole name it is, else those whose name
/// contains it.
std::vector<std::size_t> portsMatching(const std::vector<MidiPortInfo>& ports,
                                       const std::string& wanted);

#endif  // VORLANE_SENDER_PORT_CHOICE_H_
