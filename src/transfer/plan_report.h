// The report vorlane-send prints about a file before it sends: the file and
// what it was read as, the port, the blocks with their messages and bytes of
// flash, the CRC-32 and the transfer's time. The page shows the same report
// without a port.
#ifndef VORLANE_TRANSFER_PLAN_REPORT_H_
#define VORLANE_TRANSFER_PLAN_REPORT_H_

#include <cstdint>
#include <string>

#include "transfer/transfer_plan.h"

/// Where and at what pace a plan goes out, for the report's lines about it.
struct SendingSetup {
  /// The port, as the report names it.
  std::string port;
  /// The gap after each message, in ms.
  std::uint32_t gapMs = 0;
};

/// The report's lines for `plan`, made from the file named `file`, each with
/// its line end: "File:", `checked` (a whole line, as the check of a .syx
/// against its HEX file words it; nothing when empty), "Port:" (with
/// `sending`), "Blocks:", "CRC-32:" and "Transfer:" (with `sending`). Null
/// `sending` leaves out the two lines about sending, as the page shows the
/// report before a port is chosen.
std::string planReport(const std::string& file, const TransferPlan& plan,
                       const SendingSetup* sending, const std::string& checked = "");

#endif  // VORLANE_TRANSFER_PLAN_REPORT_H_
