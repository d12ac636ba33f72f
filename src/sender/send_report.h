// What vorlane-send tells the user about ports and transfers: the port
// list (with each bridge's note), why no port was chosen, the report before
// sending, the progress line, why a port did not open, the warning of other
// senders, and the verdict. Only these and the run itself talk to the user.
#ifndef VORLANE_SENDER_SEND_REPORT_H_
#define VORLANE_SENDER_SEND_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "midi/midi_output.h"
#include "sender/port_choice.h"
#include "sender/sender_console.h"
#include "transfer/outcome_text.h"
#include "transfer/transfer_plan.h"

/// "N: NAME (API)" for the port listed as `ports`[`index`].
std::string portLine(const std::vector<MidiPortInfo>& ports, std::size_t index);

/// The number --list gives the port that `bridge` leads to; 0 when none.
std::size_t ledToNumber(const std::vector<MidiPortInfo>& ports, const PortBridge& bridge);

/// The ports, one line each after `indent`, a bridge's with its note.
void listPorts(const std::vector<MidiPortInfo>& ports, const std::string& indent,
               std::ostream& out);

/// What each MIDI API that lists no port answered, one indented line each.
void listAnswers(const MidiSystem& system, std::ostream& out);

/// Below a list of ports: each MIDI system that could not be reached (not
/// loaded, no access, no server), why, and what to do, under the line
/// "Not reached:"; nothing when every system was reached.
void listUnreached(const MidiSystem& system, std::ostream& out);

/// Tells why no port was chosen, with the list of ports (or, when there is
/// none, what each MIDI system tried answered). `byNameOnly` (--wait, where
/// a number will not do) answers a name that fits several ports with those
/// ports' names alone.
void reportPortProblem(PortChoiceProblem problem, const std::string& wanted, bool byNameOnly,
                       const MidiSystem& system, std::ostream& err);

/// What the sender knows of a file it would send: its plan and, for a
/// SysEx stream, how it compares with the HEX file beside it.
struct CheckedFile {
  std::string name;
  TransferPlan plan;
  std::string checkLine;
};

/// The report before sending to `port` (its line, or what stands there on a dry run).
void printReport(const CheckedFile& file, const std::string& port, std::uint32_t gapMs,
                 std::ostream& out);

/// The progress line, drawn in place of the previous one.
class ProgressLine {
 public:
  ProgressLine(const TransferPlan& plan, std::uint32_t gapMs, SenderConsole& console)
      : plan_(plan), gapMs_(gapMs), console_(console) {}

  /// Shows how far the transfer is once `sent` messages went out (on a terminal only).
  void show(std::size_t sent);
  /// Ends the line, if one was drawn, so that the next text starts afresh.
  void end();

 private:
  const TransferPlan& plan_;
  const std::uint32_t gapMs_;
  SenderConsole& console_;
  std::size_t width_ = 0;
};

/// "Error: MIDI output port "NAME" ..." for the port listed as `ports`[`index`]
/// that did not open; a port gone or a connection removed is told as after a
/// transfer with nothing sent.
void reportOpenError(const std::vector<MidiPortInfo>& ports, std::size_t index,
                     const PortError& error, const TransferPlan& plan, std::ostream& err);

/// Warns of each of `others` that sends to the port `name` too.
void warnOfOtherSenders(const std::vector<std::string>& others, const std::string& name,
                        std::ostream& err);

/// Tells how a transfer ended; returns the exit status.
int reportOutcome(const TransferOutcome& outcome, const TransferPlan& plan,
                  SenderConsole& console);

#endif  // VORLANE_SENDER_SEND_REPORT_H_
