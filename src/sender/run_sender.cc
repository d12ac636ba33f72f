#include "sender/run_sender.h"

#include <memory>

#include "platform/exit_status.h"
#include "sender/port_lock.h"
#include "sender/port_wait.h"
#include "sender/send_driver.h"
#include "sender/send_report.h"
#include "transfer/hex_beside.h"
#include "transfer/outcome_text.h"
#include "transfer/refusal_text.h"
#include "transfer/transfer_plan.h"

namespace {

/// The program's name, as the system shows who keeps the machine awake.
constexpr const char* kProgramName = "vorlane-send";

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
    err << "Warning: no lock keeps a second vorlane-send off \"" << name << "\" (" << lock->whyNot()
        << "): make sure no other one sends to it.\n";
  }
  return true;
}

/// Takes the locks of the port listed as `ports`[`index`] and, for a
/// bridge's port, of the card's own port it leads to: whichever way a
/// vorlane-send takes to a card, it holds that port's lock. False, having
/// said so, when another vorlane-send holds one.
bool lockPorts(const std::vector<MidiPortInfo>& ports, std::size_t index, const std::string& folder,
               std::ostream& err, std::vector<std::unique_ptr<PortLock>>& locks) {
  std::vector<std::size_t> locked{index};
  const std::size_t ledTo = ports[index].bridge ? ledToNumber(ports, *ports[index].bridge) : 0;
  if (ledTo > 0) locked.push_back(ledTo - 1);
  for (const std::size_t each : locked) {
    locks.emplace_back();
    if (!lockPort(ports[each], folder, err, locks.back())) return false;
  }
  return true;
}

/// Opens the port listed as `ports`[`index`] on `system`, after the report;
/// says which way the messages go and who else sends to it. Null, having
/// said why, when it does not open.
std::unique_ptr<MidiOutputPort> openPort(MidiSystem& system, std::size_t index,
                                         const CheckedFile& file, std::uint32_t gapMs,
                                         SenderConsole& console) {
  const std::vector<MidiPortInfo>& ports = system.outputs();
  printReport(file, portLine(ports, index), gapMs, console.out);
  PortError openError;
  std::unique_ptr<MidiOutputPort> port = system.open(index, openError);
  if (!port) {
    reportOpenError(ports, index, openError, file.plan, console.err);
    return nullptr;
  }
  if (const std::string way = port->way(); !way.empty()) {
    console.out << "Through:   " << way << "\n" << std::flush;
  }
  warnOfOtherSenders(port->otherSenders(), shownName(ports[index]), console.err);
  return port;
}

/// Keeps the machine awake for the transfer to `name`; when it cannot, says
/// so on a terminal, in one line, and the transfer goes ahead.
std::unique_ptr<SleepInhibitor> keepMachineAwake(const SleepInhibitorSource& keepAwake,
                                                 const std::string& name, SenderConsole& console) {
  SleepInhibition inhibition = keepAwake({kProgramName, "Sending firmware to " + name});
  if (inhibition.held && !inhibition.held->holdsOff().empty()) {
    console.out << "Awake:     kept awake until the transfer ends (" << inhibition.held->holdsOff()
                << " held off)\n"
                << std::flush;
  }
  if (!inhibition.held && console.showProgress) {
    console.err << "Warning: the machine is not kept awake during the transfer ("
                << inhibition.whyNot << "): do not let it sleep before the transfer ends.\n";
  }
  return std::move(inhibition.held);
}

/// Sends `file` through `port`, named `name`, at the pace `gapMs` gives,
/// the machine kept awake and the progress shown; tells how it ended and
/// returns the exit status.
int transfer(const CheckedFile& file, MidiOutputPort& port, const std::string& name,
             std::uint32_t gapMs, const std::atomic<int>& stop,
             const SleepInhibitorSource& keepAwake, SenderConsole& console) {
  std::unique_ptr<SleepInhibitor> awake = keepMachineAwake(keepAwake, name, console);
  ProgressLine progress(file.plan, gapMs, console);
  progress.show(0);
  TransferOutcome outcome =
      sendPlan(file.plan, gapMs, port, stop, [&](std::size_t sent) { progress.show(sent); });
  outcome.port = name;
  progress.end();
  // Told before the port closes, which may take a while when the MIDI server is stuck.
  const int status = reportOutcome(outcome, file.plan, console);
  console.out.flush();
  console.err.flush();
  awake.reset();  // the verdict is out: the machine may sleep again
  return status;
}

/// Finds the port, locks it, opens it and sends `file` to it.
int send(const CheckedFile& file, const SendOptions& options, const MidiSystemOpener& openSystem,
         const std::atomic<int>& stop, SenderConsole& console, const std::string& lockFolder,
         const SleepInhibitorSource& keepAwake) {
  ChosenPort chosen;
  int status = kExitFailure;
  if (!findPort(options, openSystem, stop, console.err, chosen, status)) return status;
  std::vector<std::unique_ptr<PortLock>> locks;
  if (!lockPorts(chosen.system->outputs(), chosen.index, lockFolder, console.err, locks)) {
    return kExitFailure;
  }
  std::unique_ptr<MidiOutputPort> port =
      openPort(*chosen.system, chosen.index, file, options.gapMs, console);
  if (!port) return kExitFailure;
  return transfer(file, *port, shownName(chosen.port()), options.gapMs, stop, keepAwake, console);
}

/// Reports what would be sent, and to which port when one is named: the
/// choice is checked as a real run makes it, but the port is not opened.
int dryRun(const CheckedFile& file, const SendOptions& options, const MidiSystemOpener& openSystem,
           SenderConsole& console) {
  std::string portText = "none opened (dry run)";
  if (!options.port.empty()) {
    ChosenPort chosen;
    if (!chosen.chooseAfresh(openSystem, options.port)) {
      reportPortProblem(chosen.problem, options.port, false, *chosen.system, console.err);
      return kExitFailure;
    }
    portText = portLine(chosen.system->outputs(), chosen.index) + ", found; not opened (dry run)";
  }
  printReport(file, portText, options.gapMs, console.out);
  console.out << "Dry run: nothing was sent.\n";
  return kExitSuccess;
}

}  // namespace

int runSend(const SendOptions& options, const MidiSystemOpener& openSystem,
            const std::atomic<int>& stop, SenderConsole& console, const std::string& lockFolder,
            const SleepInhibitorSource& keepAwake) {
  if (options.list) {
    const std::unique_ptr<MidiSystem> system = openSystem();
    if (system->outputs().empty()) {
      console.out << "No MIDI output port found."
                  << (system->portlessApis().empty() ? "" : " The MIDI systems tried:") << "\n";
      listAnswers(*system, console.out);
      return kExitSuccess;
    }
    listPorts(system->outputs(), "", console.out);
    listUnreached(*system, console.out);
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
  if (options.dryRun) return dryRun(file, options, openSystem, console);
  return send(file, options, openSystem, stop, console, lockFolder, keepAwake);
}
