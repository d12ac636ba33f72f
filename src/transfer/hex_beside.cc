/*
 * Decides whether a .syx file may go out by loading the HEX file it was converted from and
 * comparing the two flash images. checkHexBeside derives the HEX name, loads that file's plan and
 * hands both plans to compareWithHex; the HexBesideCheck that comes back carries everything the
 * later functions need. refusesToSend reads the verdict, after which hexBesideLine words a check
 * that passed and hexBesideRefusal one that did not.
 */
#include "transfer/hex_beside.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "image/hex_field.h"
#include "sysex/sysex_stream.h"
#include "transfer/refusal_text.h"

namespace {

constexpr std::string_view kSyxSuffix = ".syx";
/// Hex digits of a block's address: the flash's addresses have five.
constexpr std::size_t kAddressDigits = 5;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// `block` counts from 1 and addresses from 0, hence the subtraction: block 3 starts at 2 * 256 =
// 512, which is 0x200. A `block` of 0 would wrap around.
std::string blockText(std::size_t block) {
  return "block " + std::to_string(block) + " (address 0x" +
         hexDigits(static_cast<std::uint32_t>((block - 1) * kBlockSize), kAddressDigits,
                   HexLetters::kUpper) +
         ")";
}

/// How the two files part, as a clause.
std::string differenceText(const HexBesideCheck& check) {
  // A block number past one file's count means that all shared blocks matched. With 15 .syx blocks
  // and 16 HEX blocks, `block` is 16 and the .syx lacks it.
  if (check.block > check.syxBlocks) {
    return blockText(check.block) + " is missing from the .syx file, which has " +
           std::to_string(check.syxBlocks) + " blocks to the HEX file's " +
           std::to_string(check.hexBlocks);
  }
  if (check.block > check.hexBlocks) {
    return "the .syx file has " + std::to_string(check.syxBlocks) + " blocks, the HEX file " +
           std::to_string(check.hexBlocks) + ": " + blockText(check.block) +
           " is not in the HEX file";
  }
  return blockText(check.block) + " differs";
}

}  // namespace

std::string hexFileBeside(const std::string& syxFile) {
  // Only the suffix is cut and nothing is put in its place: "a.hex.syx" gives "a.hex", while
  // "a.syx" gives "a".
  if (syxFile.size() <= kSyxSuffix.size() || !nameEndsIn(syxFile, kSyxSuffix)) return "";
  return syxFile.substr(0, syxFile.size() - kSyxSuffix.size());
}

HexBesideCheck compareWithHex(const TransferPlan& syx, const TransferPlan& hex,
                              const std::string& hexFile) {
  HexBesideCheck check;
  check.hexFile = hexFile;
  check.syxBlocks = syx.blockCount;
  check.hexBlocks = hex.blockCount;
  const std::size_t common = std::min(syx.blockCount, hex.blockCount);
  for (std::size_t block = 0; block < common; ++block) {
    const std::size_t at = block * kBlockSize;
    // Reads a whole block from both images, so each must hold at least `blockCount` * 256 bytes.
    if (std::memcmp(syx.image.data.data() + at, hex.image.data.data() + at, kBlockSize) != 0) {
      check.result = HexBeside::kDiffers;
      check.block = block + 1;
      return check;
    }
  }
  // With the shared blocks equal, only the counts can still differ. `block` then names the first
  // one past the shorter file; for kSame it names no real block.
  check.result = syx.blockCount == hex.blockCount ? HexBeside::kSame : HexBeside::kDiffers;
  check.block = common + 1;
  return check;
}

HexBesideCheck checkHexBeside(const std::string& syxFile, const TransferPlan& syx) {
  HexBesideCheck check;
  check.hexFile = hexFileBeside(syxFile);
  if (check.hexFile.empty()) return check;
  TransferPlan hex;
  PlanProblem problem;
  if (loadTransferPlan(check.hexFile, hex, problem)) {
    // The fresh result drops the file name set above as well, so kNone comes back without one.
    if (hex.kind != FileKind::kIntelHex) return HexBesideCheck{};
    return compareWithHex(syx, hex, check.hexFile);
  }
  // A file that is not there, or cannot be read, or is no HEX file, is
  // nothing to check against.
  if (problem.defect == PlanDefect::kCannotOpen || problem.defect == PlanDefect::kCannotRead ||
      problem.defect == PlanDefect::kSysexStream) {
    return HexBesideCheck{};
  }
  // Here the HEX file was read but not accepted, which forbids sending instead of counting as no
  // HEX file.
  check.result = HexBeside::kRefused;
  check.hexProblem = problem;
  return check;
}

bool refusesToSend(const HexBesideCheck& check) {
  return check.result == HexBeside::kDiffers || check.result == HexBeside::kRefused;
}

// Call it only when refusesToSend() is false: every result but kSame gets the second sentence.
std::string hexBesideLine(const HexBesideCheck& check) {
  if (check.result == HexBeside::kSame) {
    return "Checked against " + quoted(check.hexFile) + " beside it: the same " +
           std::to_string(check.hexBlocks) + " blocks.\n";
  }
  return "No HEX file beside it to check against: a .syx carries no block numbers.\n";
}

std::string hexBesideRefusal(const std::string& syxFile, const HexBesideCheck& check) {
  const std::string start = "Error: cannot send " + quoted(syxFile) + ": ";
  const std::string hex = quoted(check.hexFile);
  if (check.result == HexBeside::kRefused) {
    // Changed in a copy, since `check` is const; the flag makes refusalText name the exact fault
    // in the HEX file.
    PlanProblem told = check.hexProblem;
    told.fault.startsAsHex = true;  // named as the converter's input: meant as HEX
    return start + hex + " beside it, the HEX file it is converted from, is refused: " +
           refusalText(told) + "; the .syx file was not made from it as it is now. Mend " + hex +
           " and convert it again.\n";
  }
  return start + "it does not match " + hex + " beside it, the HEX file it is converted from: " +
         differenceText(check) + ". Convert " + hex + " again and send the new .syx file.\n";
}
