/*
 * Builds the report on a plan as one string, adding the port and time lines only when `sending` is
 * given. A plan of 16 blocks reads "16 in 18 messages, 4096 bytes of flash".
 */
#include "transfer/plan_report.h"

#include <sstream>

#include "image/crc32.h"
#include "sysex/sysex_stream.h"
#include "transfer/pacing.h"

std::string planReport(const std::string& file, const TransferPlan& plan,
                       const SendingSetup* sending, const std::string& checked) {
  std::ostringstream out;
  out << "File:      " << file << " ("
      << (plan.kind == FileKind::kIntelHex ? "Intel HEX" : "SysEx stream") << ")\n"
      << checked;
  if (sending != nullptr) out << "Port:      " << sending->port << "\n";
  // The flash the blocks fill, whole blocks, whichever file they came from.
  out << "Blocks:    " << plan.blockCount << " in " << plan.messages.size() << " messages, "
      << plan.blockCount * kBlockSize << " bytes of flash\n"
      << "CRC-32:    " << formatCrc32(plan.crc) << "\n";
  if (sending != nullptr) {
    // Counted from message 0, so this is the time of the whole transfer, with no gap after the end
    // message.
    out << "Transfer:  " << formatDuration(timeToFinish(plan, 0, sending->gapMs)) << " at a gap of "
        << sending->gapMs << " ms\n";
  }
  return out.str();
}
