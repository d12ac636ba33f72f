#include "sender/run_sender.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/exit_status.h"
#include "sender/port_choice.h"
#include "sender/port_lock.h"
#include "sender/send_driver.h"
#include "transfer/hex_beside.h"
#include "transfer/outcome_text.h"
#include "transfer/pacing.h"
#include "transfer/plan_report.h"
#include "transfer/progress.h"
#include "transfer/refusal_text.h"
#include "transfer/transfer_plan.h"

namespace {

/// The program's name, as the system shows who keeps the machine awake.
constexpr const char* kProgramName = "vorlane-send";

constexpr const char* kUsage =
    "Usage: vorlane-send --list\n"
    "       vorlane-send [--port P [--wait[=SECONDS]]] [--gap MS] [--dry-run] FILE\n"
    "Sends FILE, a .syx file made by vorlane or an Intel HEX file, to the morvik2.1\n"
    "MIDI bootloader, paced so that the device can keep up.\n"
    "  --list      list the MIDI output ports, numbered\n"
    "  --port P    the port: its number from --list or a part of its name\n"
    "              (needed when there is more than one port)\n"
    "  --wait[=SECONDS]\n"
    "              wait for a port whose name holds P to appear (a device that\n"
    "              shows up only in its bootloader), at most SECONDS, then send\n"
    "  --gap MS    pause after each message on top of its time on a MIDI cable,\n"
    "              in milliseconds, 0 to 60000 (default 100)\n"
    "  --dry-run   check FILE and show what would be sent; open no port\n"
    "  --help      show this text\n";

struct SendOptions {
  bool help = false;
  bool list = false;
  bool dryRun = false;
  std::string port;
  /// --wait: wait for the port to appear.
  bool wait = false;
  /// --wait=SECONDS: at most this long; empty: without a limit.
  std::optional<std::uint32_t> waitSeconds;
  std::uint32_t gapMs = kDefaultGapMs;
  std::vector<std::string> files;
};

/// The longest --wait=SECONDS: a day.
constexpr std::uint32_t kMaxWaitSeconds = 86400;
/// How long a port that has just appeared must stand, with no change the
/// watch reports, before it is used.
constexpr std::chrono::milliseconds kPortSettleTime(500);
/// How often the ports are listed again while waiting, whatever the watch
/// says: an announcement it missed does not make the wait endless.
constexpr std::chrono::milliseconds kRelistInterval(2000);

/// The whole number `text` gives, if it is one from `least` to `most`.
std::optional<std::uint32_t> parseWholeNumber(const std::string& text, std::uint32_t least,
                                              std::uint32_t most) {
  constexpr std::uint32_t kDecimalBase = 10;
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * kDecimalBase + static_cast<std::uint32_t>(c - '0');
    if (value > most) return std::nullopt;
  }
  if (value < least) return std::nullopt;
  return value;
}

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Checks the options that go together; on a mistake sets `error`.
bool checkCombination(const SendOptions& options, std::string& error) {
  if (options.list) {
    if (options.files.empty() && !options.dryRun && options.port.empty() && !options.wait) {
      return true;
    }
    error = "--list takes no other argument";
    return false;
  }
  if (options.files.size() != 1) {
    error = options.files.empty() ? "no file given" : "more than one file given";
    return false;
  }
  if (options.wait && (options.port.empty() || allDigits(options.port))) {
    // A number picks a place in a list that changes as devices come and go.
    error = "--wait needs --port with a part of the port's name, not a number";
    return false;
  }
  if (options.wait && options.dryRun) {
    error = "--dry-run opens no port, so it does not --wait";
    return false;
  }
  return true;
}

/// Reads "--wait" or "--wait=SECONDS", `argument`, into `options`; on a
/// mistake sets `error`.
bool readWait(const std::string& argument, SendOptions& options, std::string& error) {
  options.wait = true;
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos) return true;
  const std::string seconds = argument.substr(equals + 1);
  options.waitSeconds = parseWholeNumber(seconds, 1, kMaxWaitSeconds);
  if (options.waitSeconds) return true;
  error = "--wait=SECONDS takes a whole number of seconds from 1 to " +
          std::to_string(kMaxWaitSeconds) + ", not \"" + seconds + "\"";
  return false;
}

/// Reads the `value` given to the option `name` (--port or --gap) into
/// `options`; on a mistake sets `error`.
bool readValue(const std::string& name, const std::optional<std::string>& value,
               SendOptions& options, std::string& error) {
  if (!value || value->empty()) {
    error = name + " needs a value";
    return false;
  }
  if (name == "--port") {
    options.port = *value;
    return true;
  }
  const std::optional<std::uint32_t> gap = parseWholeNumber(*value, 0, kMaxGapMs);
  if (!gap) {
    error = "--gap takes a whole number of milliseconds from 0 to " + std::to_string(kMaxGapMs) +
            ", not \"" + *value + "\"";
    return false;
  }
  options.gapMs = *gap;
  return true;
}

/// Reads the command line into `options`; on a mistake sets `error`.
bool readArguments(const std::vector<std::string>& arguments, SendOptions& options,
                   std::string& error) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.files.push_back(argument);
      continue;
    }
    // "--port P" and "--port=P" alike.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    bool read = true;
    if (name == "--wait") {
      read = readWait(argument, options, error);
    } else if (name == "--port" || name == "--gap") {
      std::optional<std::string> value;
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      }
      read = readValue(name, value, options, error);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--list") {
      options.list = true;
    } else if (argument == "--dry-run") {
      options.dryRun = true;
    } else {
      error = "unknown option \"" + argument + "\"";
      read = false;
    }
    if (!read) return false;
  }
  return options.help || checkCombination(options, error);
}

std::string portLine(const std::vector<MidiPortInfo>& ports, std::size_t index) {
  return std::to_string(index + 1) + ": " + shownName(ports[index]) + " (" + ports[index].api +
         ")";
}

/// What a MIDI API that lists no port answered, and what to do about it.
std::string answerText(const MidiApiAnswer& answer) {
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
      if (answer.group.empty()) return said + " Ask the machine's administrator for access to it.";
      return said + " Only the group " + answer.group + " may use it: add yourself to it with " +
             "\"sudo adduser $USER " + answer.group + "\", log in again, then try again.";
    case MidiApiAnswer::Kind::kFailed:
      break;
  }
  return said;
}

/// Tells what each MIDI API tried answered, one indented line each.
void listAnswers(const MidiSystem& system, std::ostream& out) {
  for (const MidiApiAnswer& answer : system.portlessApis()) {
    out << "  " << answerText(answer) << "\n";
  }
}

/// The number --list gives the port that `bridge` leads to; 0 when none.
std::size_t ledToNumber(const std::vector<MidiPortInfo>& ports, const PortBridge& bridge) {
  for (std::size_t i = 0; i < ports.size() && !bridge.leadsTo.empty(); ++i) {
    if (ports[i].name == bridge.leadsTo && !ports[i].bridge) return i + 1;
  }
  return 0;
}

/// What --list says beside a bridge's port: where it leads, and whether a
/// firmware goes through it; empty for any other port.
std::string bridgeNote(const std::vector<MidiPortInfo>& ports, std::size_t index) {
  if (!ports[index].bridge) return "";
  const PortBridge& bridge = *ports[index].bridge;
  const std::size_t card = ledToNumber(ports, bridge);
  const std::string to = card > 0 ? " to " + std::to_string(card) : "";
  if (bridge.refusal.empty()) {
    return ", " + bridge.program + "'s bridge" + to + ": a firmware goes through, watched at the card";
  }
  return ", " + bridge.program + "'s bridge" + to + ": no firmware goes through it" +
         (card > 0 ? "; use " + std::to_string(card) : "");
}

void listPorts(const std::vector<MidiPortInfo>& ports, const std::string& indent,
               std::ostream& out) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    out << indent << portLine(ports, i) << bridgeNote(ports, i) << "\n";
  }
}

/// Tells why no port was chosen, with the list of ports (or, when there is
/// none, what each MIDI system tried answered).
void reportPortProblem(PortChoiceProblem problem, const std::string& wanted,
                       const MidiSystem& system, std::ostream& err) {
  const std::vector<MidiPortInfo>& ports = system.outputs();
  switch (problem) {
    case PortChoiceProblem::kNone:
      return;
    case PortChoiceProblem::kNoPort:
      err << "Error: no MIDI output port found. Connect the MIDI interface and try again.\n";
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
      err << "Error: \"" << wanted
          << "\" matches more than one MIDI output port; give more of the name, or the "
             "number. The ports are:\n";
      break;
  }
  listPorts(ports, "  ", err);
}

/// Takes `port`'s lock into `lock`, saying so when it cannot be had; false,
/// having said so, when another vorlane-send holds it.
bool lockPort(const MidiPortInfo& port, const std::string& folder, std::ostream& err,
              std::unique_ptr<PortLock>& lock) {
  const std::string name = shownName(port);
  lock = std::make_unique<PortLock>(port, folder);
  if (lock->state() == PortLock::State::kHeldElsewhere) {
    err << "Error: another vorlane-send "
        << (lock->holder() > 0 ? "(process " + std::to_string(lock->holder()) + ") " : "")
        << "is sending to \"" << name << "\". Wait for it to finish.\n";
    return false;
  }
  if (lock->state() == PortLock::State::kNotTaken) {
    err << "Warning: no lock keeps a second vorlane-send off \"" << name << "\" ("
        << lock->whyNot() << "): make sure no other one sends to it.\n";
  }
  return true;
}

/// What the sender knows of a file it would send: its plan and, for a
/// SysEx stream, how it compares with the HEX file beside it.
struct CheckedFile {
  std::string name;
  TransferPlan plan;
  std::string checkLine;
};

void printReport(const CheckedFile& file, const std::string& port, std::uint32_t gapMs,
                 std::ostream& out) {
  const SendingSetup sending{port, gapMs};
  out << planReport(file.name, file.plan, &sending, file.checkLine);
  out.flush();
}

/// Draws the progress line in place of the previous one.
class ProgressLine {
 public:
  ProgressLine(const TransferPlan& plan, std::uint32_t gapMs, SenderConsole& console)
      : plan_(plan), gapMs_(gapMs), console_(console) {}

  void show(std::size_t sent) {
    if (!console_.showProgress) return;
    const std::size_t columns = console_.terminalColumns ? console_.terminalColumns() : 0;
    // The last column is left free: a terminal may wrap a line that fills it.
    const std::size_t maxWidth = columns > 1 ? columns - 1 : 0;
    const std::string line = progressLine(plan_, sent, gapMs_, maxWidth);
    // Blanks wipe what a longer previous line left.
    std::size_t wipe = width_ > line.size() ? width_ - line.size() : 0;
    if (maxWidth > 0) wipe = std::min(wipe, maxWidth - line.size());
    console_.err << "\r" << line << std::string(wipe, ' ') << std::flush;
    width_ = std::max(width_, line.size());
  }

  /// Ends the line, if one was drawn, so that the next text starts afresh.
  void end() {
    if (width_ > 0) console_.err << "\n";
    width_ = 0;
  }

 private:
  const TransferPlan& plan_;
  const std::uint32_t gapMs_;
  SenderConsole& console_;
  std::size_t width_ = 0;
};

/// "Error: MIDI output port "NAME" is ...'s bridge to ...": a bridge's port
/// that a firmware cannot go through, `why` said, and the card's own port offered.
void reportUnfitBridge(const std::vector<MidiPortInfo>& ports, std::size_t index,
                       const std::string& why, std::ostream& err) {
  const MidiPortInfo& port = ports[index];
  const std::string program = port.bridge ? port.bridge->program : std::string("a bridge");
  err << "Error: MIDI output port \"" << shownName(port) << "\" is " << program << "'s bridge";
  const std::size_t card = port.bridge ? ledToNumber(ports, *port.bridge) : 0;
  if (card > 0) err << " to \"" << shownName(ports[card - 1]) << "\"";
  err << ", which a firmware cannot go through: " << why << ".";
  if (card > 0) err << " Send to that port itself instead (--port " << card << ").";
  err << "\n";
}

/// "Error: MIDI output port "NAME" ..." for the port listed as `ports`[`index`]
/// that did not open; a port gone or a connection removed is told as after a
/// transfer with nothing sent.
void reportOpenError(const std::vector<MidiPortInfo>& ports, std::size_t index,
                     const PortError& error, const TransferPlan& plan, std::ostream& err) {
  const std::string name = shownName(ports[index]);
  TransferOutcome nothingSent;
  nothingSent.port = name;
  nothingSent.end = endOf(error.fault);
  switch (error.fault) {
    case PortFault::kGone:
    case PortFault::kRemoved:
      err << outcomeText(plan, nothingSent);
      return;
    case PortFault::kInUse:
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
    case PortFault::kNone:
    case PortFault::kFailed:
    case PortFault::kStalled:
    case PortFault::kLostOnItsWay:
      err << "Error: MIDI output port \"" << name << "\" cannot be opened"
          << (error.detail.empty() ? "" : " (" + error.detail + ")") << ".\n";
      return;
  }
}

/// Tells how a transfer ended; returns the exit status.
int reportOutcome(const TransferOutcome& outcome, const TransferPlan& plan,
                  SenderConsole& console) {
  const std::string text = outcomeText(plan, outcome);
  switch (outcome.end) {
    case TransferEnd::kSent:
      console.out << text;
      return kExitSuccess;
    case TransferEnd::kStopped:
      console.err << text;
      return kExitSignalBase + outcome.signal;
    case TransferEnd::kCancelled:
    case TransferEnd::kPortGone:
    case TransferEnd::kConnectionRemoved:
    case TransferEnd::kMessageRefused:
    case TransferEnd::kDeviceStalled:
    case TransferEnd::kMessageLost:
      console.err << text;
      if (!outcome.advice.empty()) console.err << outcome.advice << "\n";
      return kExitFailure;
  }
  return kExitFailure;
}

/// Keeps the machine awake for the transfer to `name`; when it cannot, says
/// so on a terminal, in one line, and the transfer goes ahead.
std::unique_ptr<SleepInhibitor> keepMachineAwake(const SleepInhibitorSource& keepAwake,
                                                 const std::string& name,
                                                 SenderConsole& console) {
  SleepInhibition inhibition = keepAwake({kProgramName, "Sending firmware to " + name});
  if (!inhibition.held && console.showProgress) {
    console.err << "Warning: the machine is not kept awake during the transfer ("
                << inhibition.whyNot << "): do not let it sleep before the transfer ends.\n";
  }
  return std::move(inhibition.held);
}

/// What a transfer needs from the machine beside the file and the options.
struct SendContext {
  const MidiSystemOpener& openSystem;
  const std::atomic<int>& stop;
  SenderConsole& console;
  const std::string& lockFolder;
  const SleepInhibitorSource& keepAwake;
};

/// The port a transfer goes to, on the system that lists it (which stays
/// open while the port is used).
struct ChosenPort {
  std::unique_ptr<MidiSystem> system;
  std::size_t index = 0;
  PortChoiceProblem problem = PortChoiceProblem::kNone;

  /// Lists the ports afresh and chooses the one `wanted` names.
  bool chooseAfresh(const MidiSystemOpener& openSystem, const std::string& wanted) {
    system = openSystem();
    return choosePort(system->outputs(), wanted, index, problem);
  }
  const MidiPortInfo& port() const { return system->outputs()[index]; }
};

/// Whether a port of `identity` is among `ports`.
bool listed(const std::vector<MidiPortInfo>& ports, const std::string& identity) {
  return std::any_of(ports.begin(), ports.end(),
                     [&](const MidiPortInfo& port) { return port.identity() == identity; });
}

/// A port that matches --port while it settles: what it is, and since when
/// it has stood with no change.
struct SettlingPort {
  std::string identity;
  std::string shownName;
  PortWatch::Clock::time_point since;
};

/// Waits for a port matching --port to appear and to stand kPortSettleTime
/// with no change the watch reports (--wait). False, with `status` the exit
/// status, when the wait ends without one.
bool waitForPort(const SendOptions& options, const SendContext& context, ChosenPort& chosen,
                 int& status) {
  using Clock = PortWatch::Clock;
  std::ostream& err = context.console.err;
  const std::string wanted = "a MIDI port matching \"" + options.port + "\"";
  std::unique_ptr<PortWatch> watch = chosen.system->watchPorts();
  const Clock::time_point until = options.waitSeconds
                                      ? Clock::now() + std::chrono::seconds(*options.waitSeconds)
                                      : Clock::time_point::max();
  err << "Waiting for " << wanted
      << " (put the device into its bootloader; Ctrl-C stops)...\n" << std::flush;
  std::optional<SettlingPort> settling;
  // Listed again once the watch has begun: a port that appeared in between is not missed.
  PortWatchEnd end = PortWatchEnd::kChanged;
  Clock::time_point nextListing = Clock::now();
  while (end != PortWatchEnd::kStopped) {
    const Clock::time_point now = Clock::now();
    const bool settled = settling && now >= settling->since + kPortSettleTime;
    if (end == PortWatchEnd::kChanged || end == PortWatchEnd::kLookAgain || settled ||
        now >= nextListing) {
      const bool found = chosen.chooseAfresh(context.openSystem, options.port);
      nextListing = now + kRelistInterval;
      if (chosen.problem == PortChoiceProblem::kSeveralMatches) {
        reportPortProblem(chosen.problem, options.port, *chosen.system, err);
        status = kExitFailure;
        return false;
      }
      if (found && settling && chosen.port().identity() == settling->identity) {
        if (settled && end != PortWatchEnd::kChanged) return true;
        // A change the watch reported: the port must stand its whole time again.
        if (end == PortWatchEnd::kChanged) settling->since = now;
      } else {
        if (settling && !listed(chosen.system->outputs(), settling->identity)) {
          err << "The MIDI port \"" << settling->shownName
              << "\" went away again before it settled; still waiting...\n" << std::flush;
        }
        settling.reset();
        if (found) settling = SettlingPort{chosen.port().identity(), shownName(chosen.port()), now};
      }
      // Closed at once when it lists no port to use: its clients must not
      // outlive a MIDI server that goes (closing one of a server restarted
      // since crashes JACK's library).
      if (!found) chosen.system.reset();
    }
    if (options.waitSeconds && now >= until) break;
    Clock::time_point wake = std::min(until, nextListing);
    if (settling) wake = std::min(wake, settling->since + kPortSettleTime);
    end = watch->waitForChange(wake, context.stop);
    // A watch that can hear nothing more: the ports are looked at on a timer.
    if (end == PortWatchEnd::kFailed) watch = pollingPortWatch();
  }
  if (const int signal = context.stop.load(); signal != 0) {
    err << "Stopped while waiting for " << wanted << ". " << kNothingSent;
    status = kExitSignalBase + signal;
    return false;
  }
  err << "Error: no MIDI output port matching \"" << options.port << "\" appeared within "
      << options.waitSeconds.value_or(0) << " s. " << kNothingSent;
  status = kExitFailure;
  return false;
}

/// Chooses the port to send to: one there now, or with --wait one that
/// appears. False, with `status` the exit status, when there is none.
bool findPort(const SendOptions& options, const SendContext& context, ChosenPort& chosen,
              int& status) {
  if (chosen.chooseAfresh(context.openSystem, options.port)) return true;
  if (options.wait && chosen.problem != PortChoiceProblem::kSeveralMatches) {
    return waitForPort(options, context, chosen, status);
  }
  reportPortProblem(chosen.problem, options.port, *chosen.system, context.console.err);
  status = kExitFailure;
  return false;
}

int send(const CheckedFile& file, const SendOptions& options, const SendContext& context) {
  const std::atomic<int>& stop = context.stop;
  SenderConsole& console = context.console;
  const std::string& lockFolder = context.lockFolder;
  const TransferPlan& plan = file.plan;
  ChosenPort chosen;
  if (int status = kExitFailure; !findPort(options, context, chosen, status)) return status;
  MidiSystem* const system = chosen.system.get();
  const std::vector<MidiPortInfo>& ports = system->outputs();
  const std::size_t index = chosen.index;
  const std::string name = shownName(ports[index]);
  std::unique_ptr<PortLock> lock;
  if (!lockPort(ports[index], lockFolder, console.err, lock)) return kExitFailure;
  // A bridge's port leads to a card's: whichever way a vorlane-send takes to
  // the card, it holds the card's own port's lock too.
  std::unique_ptr<PortLock> ledToLock;
  const std::size_t ledTo = ports[index].bridge ? ledToNumber(ports, *ports[index].bridge) : 0;
  if (ledTo > 0 && !lockPort(ports[ledTo - 1], lockFolder, console.err, ledToLock)) {
    return kExitFailure;
  }
  printReport(file, portLine(ports, index), options.gapMs, console.out);
  PortError openError;
  std::unique_ptr<MidiOutputPort> port = system->open(index, openError);
  if (!port) {
    reportOpenError(ports, index, openError, plan, console.err);
    return kExitFailure;
  }
  if (const std::string way = port->way(); !way.empty()) {
    console.out << "Through:   " << way << "\n" << std::flush;
  }
  for (const std::string& other : port->otherSenders()) {
    console.err << "Warning: " << other << " also sends to \"" << name
                << "\": its messages will reach the device between vorlane-send's (a DAW's "
                   "clock, a keyboard). If the device does not take the firmware, stop "
                << other << " and send the file again.\n";
  }
  std::unique_ptr<SleepInhibitor> awake = keepMachineAwake(context.keepAwake, name, console);
  ProgressLine progress(plan, options.gapMs, console);
  progress.show(0);
  TransferOutcome outcome =
      sendPlan(plan, options.gapMs, *port, stop, [&](std::size_t sent) { progress.show(sent); });
  outcome.port = name;
  progress.end();
  // Told before the port closes, which may take a while when the MIDI server is stuck.
  const int status = reportOutcome(outcome, plan, console);
  console.out.flush();
  console.err.flush();
  awake.reset();  // the verdict is out: the machine may sleep again
  return status;
}

}  // namespace

int runSender(const std::vector<std::string>& arguments, const MidiSystemOpener& openSystem,
              const std::atomic<int>& stop, SenderConsole& console,
              const std::string& lockFolder, const SleepInhibitorSource& keepAwake) {
  SendOptions options;
  std::string error;
  if (!readArguments(arguments, options, error)) {
    console.err << "Error: " << error << ".\n" << kUsage;
    return kExitUsage;
  }
  if (options.help) {
    console.out << kUsage;
    return kExitSuccess;
  }
  if (options.list) {
    const std::unique_ptr<MidiSystem> system = openSystem();
    if (system->outputs().empty()) {
      console.out << "No MIDI output port found."
                  << (system->portlessApis().empty() ? "" : " The MIDI systems tried:") << "\n";
      listAnswers(*system, console.out);
    }
    listPorts(system->outputs(), "", console.out);
    return kExitSuccess;
  }
  CheckedFile file;
  file.name = options.files.front();
  PlanProblem problem;
  if (!loadTransferPlan(file.name, file.plan, problem)) {
    console.err << refusalMessage(file.name, problem) << kNothingSent;
    return kExitFailure;
  }
  if (file.plan.kind == FileKind::kSysexStream) {
    // Before any port is looked for: a .syx that lost a block must not go out.
    const HexBesideCheck check = checkHexBeside(file.name, file.plan);
    if (refusesToSend(check)) {
      console.err << hexBesideRefusal(file.name, check) << kNothingSent;
      return kExitFailure;
    }
    file.checkLine = hexBesideLine(check);
  }
  if (options.dryRun) {
    printReport(file, "none opened (dry run)", options.gapMs, console.out);
    console.out << "Dry run: nothing was sent.\n";
    return kExitSuccess;
  }
  return send(file, options, {openSystem, stop, console, lockFolder, keepAwake});
}
