// What vorlane-send says of ALSA on a machine without the kernel's sequencer
// device: the advice depends on whether this machine's kernel has the
// sequencer as a module (a desktop) or not (a container, a virtual machine).
#ifndef VORLANE_TESTS_NO_SEQUENCER_ANSWER_H_
#define VORLANE_TESTS_NO_SEQUENCER_ANSWER_H_

#include <string>

#include "midi/alsa_output.h"

/// The indented line for ALSA in "The MIDI systems tried:", with its line end.
inline std::string noSequencerAnswer() {
  const std::string said = "  ALSA: cannot open /dev/snd/seq: No such file or directory.";
  if (sequencerModuleAvailable()) {
    return said +
           " The kernel's MIDI sequencer is not loaded: load it with \"sudo modprobe snd-seq\", "
           "then try again.\n";
  }
  return said +
         " This system has no sound modules for its kernel, as in a container or a virtual "
         "machine: run vorlane-send on the machine the MIDI interface is plugged into (or give "
         "the container that machine's /dev/snd).\n";
}

#endif  // VORLANE_TESTS_NO_SEQUENCER_ANSWER_H_
