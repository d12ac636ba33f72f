/*
 * Turns what is known about ports, open errors and transfer outcomes into text on the stream the
 * caller hands in. A port's number is its index in the given list plus one, and zero stands for no
 * port, so a printed number holds only for that same list. Ports are read by index without a
 * bounds check, so callers must pass an index inside the list. ProgressLine alone keeps state
 * between calls: the width already drawn, which its end() clears before other text follows. The
 * verdict also decides the exit status.
 */
#include "sender/send_report.h"

#include <algorithm>

#include "platform/exit_status.h"
#include "sender/send_driver.h"
#include "transfer/plan_report.h"
#include "transfer/progress.h"

namespace {

/// What a MIDI API that lists no port answered, and what to do about it.
std::string answerText(const MidiApiAnswer& answer) {
  // The API's own words, which the cases with advice extend and which kFailed, breaking out of the
  // switch, gets as they are.
  const std::string said = answer.api + ": " + answer.detail + ".";
  switch (answer.kind) {
    case MidiApiAnswer::Kind::kNoPort:
      return answer.api + ": no output port.";
    case MidiApiAnswer::Kind::kNoServer:
      return answer.api + ": no server is running.";
    case MidiApiAnswer::Kind::kNotBuiltIn:
      return answer.api + ": not built into this vorlane-send.";
    case MidiApiAnswer::Kind::kNoDevice:
      return said +
             " The kernel's MIDI sequencer is not loaded: load it with \"sudo modprobe snd-seq\", "
             "then try again.";
    case MidiApiAnswer::Kind::kNoKernelModule:
      return said +
             " This system has no sound modules for its kernel, as in a container or a virtual "
             "machine: run vorlane-send on the machine the MIDI interface is plugged into (or "
             "give the container that machine's /dev/snd).";
    case MidiApiAnswer::Kind::kNoAccess:
      // Without a group name the adduser command below cannot be composed, so the advice falls
      // back to the administrator.
      if (answer.group.empty()) return said + " Ask the machine's administrator for access to it.";
      return said + " Only the group " + answer.group + " may use it: add yourself to it with " +
             "\"sudo adduser $USER " + answer.group + "\", log in again, then try again.";
    case MidiApiAnswer::Kind::kFailed:
      break;
  }
  return said;
}

/// What --list says beside a bridge's port: where it leads, and whether a
/// firmware goes through it; empty for any other port.
std::string bridgeNote(const std::vector<MidiPortInfo>& ports, std::size_t index) {
  if (!ports[index].bridge) return "";
  const PortBridge& bridge = *ports[index].bridge;
  // Zero means the list holds no port the bridge leads to; both the " to N" part and the "use N"
  // advice are then left out.
  const std::size_t card = ledToNumber(ports, bridge);
  const std::string to = card > 0 ? " to " + std::to_string(card) : "";
  // An empty refusal is what marks a bridge that lets a firmware through; the text itself is not
  // printed in either case.
  if (bridge.refusal.empty()) {
    return ", " + bridge.program + "'s bridge" + to +
           ": a firmware goes through, watched at the card";
  }
  return ", " + bridge.program + "'s bridge" + to + ": no firmware goes through it" +
         (card > 0 ? "; use " + std::to_string(card) : "");
}

/// "Error: MIDI output port "NAME" is ...'s bridge to ...": a bridge's port
/// that a firmware cannot go through, `why` said, and the card's own port offered.
void reportUnfitBridge(const std::vector<MidiPortInfo>& ports, std::size_t index,
                       const std::string& why, std::ostream& err) {
  const MidiPortInfo& port = ports[index];
  // The caller comes here because of the fault, not because the port has a bridge record, so a
  // port without one is still described, only less exactly.
  const std::string program = port.bridge ? port.bridge->program : std::string("a bridge");
  err << "Error: MIDI output port \"" << shownName(port) << "\" is " << program << "'s bridge";
  const std::size_t card = port.bridge ? ledToNumber(ports, *port.bridge) : 0;
  // The number goes back to an index by subtracting one, which is valid only after the check for
  // zero: an unsigned 0 - 1 would wrap.
  if (card > 0) err << " to \"" << shownName(ports[card - 1]) << "\"";
  err << ", which a firmware cannot go through: " << why << ".";
  if (card > 0) err << " Send to that port itself instead (--port " << card << ").";
  err << "\n";
}

}  // namespace

std::string portLine(const std::vector<MidiPortInfo>& ports, std::size_t index) {
  return std::to_string(index + 1) + ": " + shownName(ports[index]) + " (" + ports[index].api + ")";
}

std::size_t ledToNumber(const std::vector<MidiPortInfo>& ports, const PortBridge& bridge) {
  // An empty leadsTo ends the loop before its first pass, so it can never match a port whose name
  // is empty too.
  for (std::size_t i = 0; i < ports.size() && !bridge.leadsTo.empty(); ++i) {
    // The name must match exactly, and ports that are bridges themselves are passed over, so the
    // user is not sent from one bridge to another. The first match wins: index 2 gives number 3.
    if (ports[i].name == bridge.leadsTo && !ports[i].bridge) return i + 1;
  }
  return 0;
}

void listPorts(const std::vector<MidiPortInfo>& ports, const std::string& indent,
               std::ostream& out) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    out << indent << portLine(ports, i) << bridgeNote(ports, i) << "\n";
  }
}

void listAnswers(const MidiSystem& system, std::ostream& out) {
  for (const MidiApiAnswer& answer : system.portlessApis()) {
    out << "  " << answerText(answer) << "\n";
  }
}

void listUnreached(const MidiSystem& system, std::ostream& out) {
  bool headed = false;
  for (const MidiApiAnswer& answer : system.portlessApis()) {
    // An API answering kNoPort was reached and merely has nothing to offer. The heading waits for
    // the first answer that passes this test, so it never stands alone.
    if (answer.kind == MidiApiAnswer::Kind::kNoPort) continue;
    if (!headed) out << "Not reached:\n";
    headed = true;
    out << "  " << answerText(answer) << "\n";
  }
}

// Cases that break out of the switch end with the full numbered list; those that return have
// either nothing to list or a list of their own.
void reportPortProblem(PortChoiceProblem problem, const std::string& wanted, bool byNameOnly,
                       const MidiSystem& system, std::ostream& err) {
  const std::vector<MidiPortInfo>& ports = system.outputs();
  switch (problem) {
    case PortChoiceProblem::kNone:
      return;
    case PortChoiceProblem::kNoPort:
      err << "Error: no MIDI output port found. Connect the MIDI interface and try again.\n";
      // The heading is held back when no API left an answer, since listAnswers would then print
      // nothing below it.
      if (!system.portlessApis().empty()) err << "The MIDI systems tried:\n";
      listAnswers(system, err);
      return;
    case PortChoiceProblem::kSeveralPorts:
      err << "Error: there are several MIDI output ports; choose one with --port:\n";
      break;
    case PortChoiceProblem::kNoMatch:
      err << "Error: no MIDI output port matches \"" << wanted << "\". The ports are:\n";
      break;
    case PortChoiceProblem::kSeveralMatches:
      if (byNameOnly) {
        err << "Error: \"" << wanted
            << "\" matches more than one MIDI output port; give more of the name. It matches:\n";
        // Runs the match again to get the indices, and prints names without numbers, because a
        // number is no valid answer here.
        for (const std::size_t match : portsMatching(ports, wanted)) {
          err << "  " << shownName(ports[match]) << " (" << ports[match].api << ")\n";
        }
        return;
      }
      err << "Error: \"" << wanted
          << "\" matches more than one MIDI output port; give more of the name, or the "
             "number. The ports are:\n";
      break;
  }
  listPorts(ports, "  ", err);
}

void printReport(const CheckedFile& file, const std::string& port, std::uint32_t gapMs,
                 std::ostream& out) {
  const SendingSetup sending{port, gapMs};
  out << planReport(file.name, file.plan, &sending, file.checkLine);
  // Flushed so that the report is out before anything is written to the error stream, which is
  // buffered separately.
  out.flush();
}

// Returns to the line's start and overwrites it, adding blanks where the old text was longer. With
// 80 columns the limit is 79; a width of 0 or 1 gives 0, which here means no limit. After a line
// of 60 characters, one of 50 gets 10 blanks.
void ProgressLine::show(std::size_t sent) {
  if (!console_.showProgress) return;
  const std::size_t columns = console_.terminalColumns ? console_.terminalColumns() : 0;
  // The last column is left free: a terminal may wrap a line that fills it.
  const std::size_t maxWidth = columns > 1 ? columns - 1 : 0;
  const std::string line = progressLine(plan_, sent, gapMs_, maxWidth);
  // Blanks wipe what a longer previous line left.
  std::size_t wipe = width_ > line.size() ? width_ - line.size() : 0;
  // Keeps text and blanks together within the limit, so the wiping cannot wrap either: with limit
  // 39, a line of 35 and an old width of 70, the 35 blanks shrink to 4. The subtraction relies on
  // progressLine keeping to maxWidth, as it is unsigned.
  if (maxWidth > 0) wipe = std::min(wipe, maxWidth - line.size());
  console_.err << "\r" << line << std::string(wipe, ' ') << std::flush;
  // Grows only until end() resets it, so it covers the widest line drawn so far, not just the
  // last.
  width_ = std::max(width_, line.size());
}

// A width of zero means nothing is on the line, so a second call, or a call when progress is not
// shown, writes no stray newline.
void ProgressLine::end() {
  if (width_ > 0) console_.err << "\n";
  width_ = 0;
}

void reportOpenError(const std::vector<MidiPortInfo>& ports, std::size_t index,
                     const PortError& error, const TransferPlan& plan, std::ostream& err) {
  const std::string name = shownName(ports[index]);
  // An outcome made up for the gone and removed cases, so that outcomeText words them as it does
  // for a transfer that broke off.
  TransferOutcome nothingSent;
  nothingSent.port = name;
  nothingSent.end = endOf(error.fault);
  switch (error.fault) {
    case PortFault::kGone:
    case PortFault::kRemoved:
      err << outcomeText(plan, nothingSent);
      return;
    case PortFault::kInUse:
      // For this fault the detail names whoever holds the port; without it only general advice can
      // be given.
      if (!error.detail.empty()) {
        err << "Error: MIDI output port \"" << name << "\" is in use by " << error.detail << ".\n";
        return;
      }
      err << "Error: MIDI output port \"" << name
          << "\" is in use by another program: close it (a DAW, a MIDI monitor) and try again.\n";
      return;
    case PortFault::kUnfitBridge:
      reportUnfitBridge(ports, index, error.detail, err);
      return;
    // Listed one by one instead of under a default, so a compiler can point out a fault added
    // later and not handled here.
    case PortFault::kNone:
    case PortFault::kFailed:
    case PortFault::kStalled:
    case PortFault::kLostOnItsWay:
      err << "Error: MIDI output port \"" << name << "\" cannot be opened"
          << (error.detail.empty() ? "" : " (" + error.detail + ")") << ".\n";
      return;
  }
}

void warnOfOtherSenders(const std::vector<std::string>& others, const std::string& name,
                        std::ostream& err) {
  for (const std::string& other : others) {
    err << "Warning: " << other << " also sends to \"" << name
        << "\": its messages will reach the device between vorlane-send's (a DAW's "
           "clock, a keyboard). If the device does not take the firmware, stop "
        << other << " and send the file again.\n";
  }
}

// Only a complete transfer is reported on the output stream; every other end goes to the error
// stream with a nonzero status.
int reportOutcome(const TransferOutcome& outcome, const TransferPlan& plan,
                  SenderConsole& console) {
  const std::string text = outcomeText(plan, outcome);
  switch (outcome.end) {
    case TransferEnd::kSent:
      console.out << text;
      return kExitSuccess;
    case TransferEnd::kStopped:
      console.err << text;
      // The signal number must already be in the outcome when its end is kStopped, as the status
      // is computed from it: 2 gives 128 + 2 = 130.
      return kExitSignalBase + outcome.signal;
    case TransferEnd::kPortGone:
    case TransferEnd::kConnectionRemoved:
    case TransferEnd::kMessageRefused:
    case TransferEnd::kDeviceStalled:
    case TransferEnd::kMessageLost:
      console.err << text;
      if (!outcome.advice.empty()) console.err << outcome.advice << "\n";
      return kExitFailure;
  }
  // Reached only by a value outside the enumerators above; it counts as a failure, without any
  // text.
  return kExitFailure;
}
