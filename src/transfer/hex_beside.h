// A .syx file checked against the HEX file beside it. The stream carries no
// block numbers: a .syx that lost one whole data message reads as a whole,
// shorter firmware, every block after the gap landing too low. The
// converter writes NAME.syx beside NAME; when that HEX file is there, the
// two images are compared block by block before anything is sent.
#ifndef VORLANE_TRANSFER_HEX_BESIDE_H_
#define VORLANE_TRANSFER_HEX_BESIDE_H_

#include <cstddef>
#include <string>

#include "transfer/transfer_plan.h"

/// What the HEX file beside a .syx file says about it.
enum class HexBeside {
  kNone,     ///< no HEX file beside it: nothing to check against
  kSame,     ///< the same blocks, byte for byte
  kDiffers,  ///< a block differs or is missing; see `block`
  kRefused,  ///< the HEX file beside it is refused itself; see `hexProblem`
};

struct HexBesideCheck {
  HexBeside result = HexBeside::kNone;
  /// The HEX file's name, as the .syx file's name gives it.
  std::string hexFile;
  /// The first block, from 1, that differs or that one of the two lacks.
  std::size_t block = 0;
  std::size_t syxBlocks = 0;
  std::size_t hexBlocks = 0;
  /// Why the HEX file is refused, for kRefused.
  PlanProblem hexProblem;
};

/// The HEX file the converter made `syxFile` from: its name without the
/// ".syx" at its end (in any case), or "" when it does not end so.
std::string hexFileBeside(const std::string& syxFile);

/// Compares the blocks of `syx`, a plan made from a SysEx stream, with those
/// of `hex`, the plan of the HEX file named `hexFile`.
HexBesideCheck compareWithHex(const TransferPlan& syx, const TransferPlan& hex,
                              const std::string& hexFile);

/// Checks `syx`, the plan of the .syx file named `syxFile`, against the HEX
/// file beside it; kNone when no such file can be opened or it is a SysEx
/// stream itself.
HexBesideCheck checkHexBeside(const std::string& syxFile, const TransferPlan& syx);

/// True when the check forbids sending the .syx file.
bool refusesToSend(const HexBesideCheck& check);

/// The report's line for a .syx file that passed the check, with its line end.
std::string hexBesideLine(const HexBesideCheck& check);

/// The error line for the .syx file named `syxFile` that the check refuses,
/// with its line end: both files named, the first block that differs or is
/// missing, and the advice to convert again.
std::string hexBesideRefusal(const std::string& syxFile, const HexBesideCheck& check);

#endif  // VORLANE_TRANSFER_HEX_BESIDE_H_
