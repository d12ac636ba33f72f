// The names vorlane-send goes by in a MIDI system that shows its clients
// (the ALSA sequencer, JACK): written once, so that every API shows the same
// client and port, and a user finds it in `aconnect -l` or `jack_lsp`.
#ifndef VORLANE_MIDI_SENDER_NAMES_H_
#define VORLANE_MIDI_SENDER_NAMES_H_

/// The client's name, as `aconnect -l` and `jack_lsp` show it.
constexpr const char* kSenderClientName = "vorlane-send";
/// The name of the client's port that the messages go out of.
constexpr const char* kSenderPortName = "out";

#endif  // VORLANE_MIDI_SENDER_NAMES_H_
