/*
 * Runs one table of port lists and wanted texts through choosePort, checking its return value, the
 * problem it reports and, on success, the index it picks. The rows share a few small lists, each
 * built to make one kind of match succeed, fail or turn ambiguous.
 */
#include "sender/port_choice.h"

#include <gtest/gtest.h>

namespace {

TEST(PortChoice, ByNumberByPartOfTheNameOrTheOnlyOne) {
  const std::vector<MidiPortInfo> three = {{"USB MIDI Interface:out 1", "ALSA", ""},
                                           {"USB MIDI Interface:out 2", "ALSA", ""},
                                           {"synth:in", "Jack", ""}};
  const std::vector<MidiPortInfo> one = {{"synth:in", "Jack", ""}};
  // The first name is also the start of the second, so "Synth" must stop at the whole-name match
  // (index 0), while "syn" fits both and is refused.
  const std::vector<MidiPortInfo> prefixed = {{"synth", "ALSA", ""}, {"synth 2", "ALSA", ""}};
  // The last name holds a lone 0xC3, which is not valid UTF-8. Searching for that byte finds it,
  // but "\xC3\x83" is a complete letter and must not match half of itself.
  const std::vector<MidiPortInfo> unicode = {{"Ünïcødé:in", "Jack", ""},
                                             {"Σύνθεσις ΑΒ", "ALSA", ""},
                                             {"Синтезатор Ёж", "ALSA", ""},
                                             {"bad \xC3 byte", "ALSA", ""}};
  // Two interfaces of one make, told apart by their ALSA addresses only.
  const std::vector<MidiPortInfo> twins = {{"USB MIDI:in", "ALSA", "20:0"},
                                           {"USB MIDI:in", "ALSA", "24:0"},
                                           {"synth:in", "Jack", ""}};
  const struct {
    const char* comment;
    // The rows that pass {} bind this reference to a temporary, which lives as long as the array
    // because the row is brace-initialized.
    const std::vector<MidiPortInfo>& ports;
    // Empty means no port was named, which works only with a single port. Digits count from 1, so
    // "3" gives index 2, and a number too big for 64 bits must end as no match, not wrap round to
    // a valid one.
    std::string wanted;
    PortChoiceProblem problem;
    std::size_t index;
  } cases[] = {
      {"the only port", one, "", PortChoiceProblem::kNone, 0},
      {"a number", three, "2", PortChoiceProblem::kNone, 1},
      {"the last number", three, "3", PortChoiceProblem::kNone, 2},
      {"leading zeros", three, "003", PortChoiceProblem::kNone, 2},
      {"part of a name in another case", three, "SYNTH", PortChoiceProblem::kNone, 2},
      {"part that only one name has", three, "out 2", PortChoiceProblem::kNone, 1},
      {"a whole name wins over a longer one", prefixed, "Synth", PortChoiceProblem::kNone, 0},
      {"part of both names", prefixed, "syn", PortChoiceProblem::kSeveralMatches, 0},
      {"no port at all", {}, "", PortChoiceProblem::kNoPort, 0},
      {"no port at all, one named", {}, "1", PortChoiceProblem::kNoPort, 0},
      {"several ports, none named", three, "", PortChoiceProblem::kSeveralPorts, 0},
      {"number 0", three, "0", PortChoiceProblem::kNoMatch, 0},
      {"a number past the list", three, "4", PortChoiceProblem::kNoMatch, 0},
      {"a huge number", three, "99999999999999999999999", PortChoiceProblem::kNoMatch, 0},
      {"a name nobody has", three, "piano", PortChoiceProblem::kNoMatch, 0},
      {"part of several names", three, "usb midi", PortChoiceProblem::kSeveralMatches, 0},
      {"Latin letters beyond ASCII in another case", unicode, "ÜNÏCØDÉ", PortChoiceProblem::kNone,
       0},
      {"Greek, accents and final sigma in another case", unicode, "ΣΎΝΘΕΣΙΣ",
       PortChoiceProblem::kNone, 1},
      {"Cyrillic in another case", unicode, "синтезатор ёж", PortChoiceProblem::kNone, 2},
      {"a letter that only looks alike", unicode, "Unicode", PortChoiceProblem::kNoMatch, 0},
      {"a byte that is not UTF-8 matches itself", unicode, "\xC3 b", PortChoiceProblem::kNone, 3},
      {"nor does it stand for a letter", unicode, "\xC3\x83", PortChoiceProblem::kNoMatch, 0},
      {"an address", twins, "24:0", PortChoiceProblem::kNone, 1},
      {"an address nobody has is not part of one", twins, "4:0", PortChoiceProblem::kNoMatch, 0},
      {"the name as shown, with its address", twins, "usb midi:in 20:0", PortChoiceProblem::kNone,
       0},
      {"one name for two ports", twins, "USB MIDI:in", PortChoiceProblem::kSeveralMatches, 0},
  };
  for (const auto& c : cases) {
    // 99 is past the end of each list, so a success that leaves the index unset fails the check
    // below.
    std::size_t index = 99;
    PortChoiceProblem problem = PortChoiceProblem::kNone;
    EXPECT_EQ(choosePort(c.ports, c.wanted, index, problem), c.problem == PortChoiceProblem::kNone)
        << c.comment;
    EXPECT_EQ(problem, c.problem) << c.comment;
    // A refused choice promises no index; the 0 in those rows is only filler.
    if (c.problem == PortChoiceProblem::kNone) {
      EXPECT_EQ(index, c.index) << c.comment;
    }
  }
}

}  // namespace
