// The bridges between JACK and a card, known by their ports' names, and the
// kernel's count of what left a card's raw MIDI output, read from its file:
// what vorlane-send goes by to refuse a bridge that drops a firmware and to
// watch one that passes it on.
#include <gtest/gtest.h>

#include "midi/bridge_route.h"
#include "midi/card_output_state.h"

namespace {

TEST(BridgeRoute, KnowsEachBridgeByItsPortsNames) {
  const struct {
    const char* name;
    std::vector<std::string> aliases;
    BridgeProgram program;
    int client;
    int port;
    const char* clientName;
    const char* portName;
    int portOrdinal;
    int card;
  } cases[] = {
      {"a2j:vorlane test cable [20] (playback): vorlane test cable MIDI 1", {},
       BridgeProgram::kA2jmidid, 20, -1, "vorlane test cable", "vorlane test cable MIDI 1", 0, -1},
      {"a2j:A [b] [131] (playback): out [2]", {}, BridgeProgram::kA2jmidid, 131, -1, "A [b]",
       "out [2]", 0, -1},
      {"system:midi_playback_6",
       {"alsa_pcm:vorlane-test-cable/midi_capture_1", "vorlane-test-cable:midi/capture_1"},
       BridgeProgram::kJackdSequencer, -1, -1, "vorlane-test-cable", "", 1, -1},
      {"system:midi_playback_65", {"out-hw-1-0-0-vorlane-test-cable-MIDI-1"},
       BridgeProgram::kJackdRaw, -1, -1, "", "", 0, 1},
      {"Midi-Bridge:vorlane tests vorlane test cable at usb-dummy_hcd-0-1- full speed:(playback_0) "
       "vorlane test cable MIDI 1",
       {"alsa:seq:default:client_20:playback_0", "vorlane test cable:vorlane test cable MIDI 1"},
       BridgeProgram::kPipeWire, 20, 0, "", "", 0, -1},
      // PipeWire 1.4: no alias, the sequencer port's name in the port's.
      {"Midi-Bridge:vorlane test cable MIDI 1 (playback)", {}, BridgeProgram::kPipeWire, -1, -1,
       "", "vorlane test cable MIDI 1", 0, -1},
      {"Midi-Bridge:Virtual Raw MIDI 0-0VirMIDI 0-0 (playback)", {}, BridgeProgram::kPipeWire,
       -1, -1, "", "Virtual Raw MIDI 0-0VirMIDI 0-0", 0, -1},
      // Still PipeWire's, though nothing tells where it leads: refused, never taken as a program's.
      {"Midi-Bridge:odd", {}, BridgeProgram::kPipeWire, -1, -1, "", "", 0, -1},
      // No bridge: a program's port, a capture port, an alias on a port of another name.
      {"fluidsynth:midi_00", {}, BridgeProgram::kNone, -1, -1, "", "", 0, -1},
      {"a2j:vorlane test cable [20] (capture): vorlane test cable MIDI 1", {},
       BridgeProgram::kNone, -1, -1, "", "", 0, -1},
      {"synth:in", {"alsa_pcm:x/midi_capture_1"}, BridgeProgram::kNone, -1, -1, "", "", 0, -1},
  };
  for (const auto& c : cases) {
    const BridgeRoute route = bridgeRouteOf(c.name, c.aliases);
    EXPECT_EQ(route.program, c.program) << c.name;
    if (route.program != c.program || c.program == BridgeProgram::kNone) continue;
    EXPECT_EQ(route.client, c.client) << c.name;
    EXPECT_EQ(route.port, c.port) << c.name;
    EXPECT_EQ(route.clientName, c.clientName) << c.name;
    EXPECT_EQ(route.portName, c.portName) << c.name;
    EXPECT_EQ(route.portOrdinal, c.portOrdinal) << c.name;
    EXPECT_EQ(route.card, c.card) << c.name;
  }
}

TEST(BridgeRoute, ComparesJackdsDashedClientNames) {
  EXPECT_TRUE(sameDashedName("vorlane-test-cable", "vorlane test cable"));
  EXPECT_TRUE(sameDashedName("Virtual-Raw-MIDI-0-0", "Virtual Raw MIDI 0-0"));
  EXPECT_FALSE(sameDashedName("vorlane-test-cable", "vorlane test cable 2"));
  EXPECT_FALSE(sameDashedName("vorlane-test-cable", "Vorlane test cable"));
}

/// A card's raw MIDI file as the kernel writes it, its first output open.
constexpr const char* kOpenOutput =
    "vorlane test cable\n\nOutput 0\n  Tx bytes     : 10416\n  Owner PID    : 216\n"
    "  Mode         : native\n  Buffer size  : 4096\n  Avail        : 3576\n"
    "Output 1\n  Tx bytes     : 7\nInput 0\n  Rx bytes     : 0\n  Owner PID    : 216\n"
    "  Buffer size  : 4096\n  Avail        : 0\n  Overruns     : 0\n";

TEST(CardOutputState, ReadsTheKernelsCountOfWhatLeftTheComputer) {
  CardOutputState state;
  ASSERT_TRUE(parseCardOutputState(kOpenOutput, 0, state));
  EXPECT_EQ(state.sentBytes, 10416u);
  EXPECT_TRUE(state.open);
  EXPECT_EQ(state.ownerPid, 216);
  EXPECT_EQ(state.bufferSize, 4096u);
  EXPECT_EQ(state.bufferFree, 3576u);
  EXPECT_FALSE(state.bufferEmpty());

  // A closed output: its count only, and nothing waits in it. The input's
  // fields, below it, are not the output's.
  ASSERT_TRUE(parseCardOutputState(kOpenOutput, 1, state));
  EXPECT_EQ(state.sentBytes, 7u);
  EXPECT_FALSE(state.open);
  EXPECT_TRUE(state.bufferEmpty());

  EXPECT_FALSE(parseCardOutputState(kOpenOutput, 2, state));
}

}  // namespace
