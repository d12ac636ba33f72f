// The words for a refused file: what is wrong with it, for vorlane-send's
// error message and for any other front end that sends firmware.
#ifndef VORLANE_TRANSFER_REFUSAL_TEXT_H_
#define VORLANE_TRANSFER_REFUSAL_TEXT_H_

#include <string>

#include "transfer/transfer_plan.h"

/// What is wrong, as one clause without the file name, a capital or a full
/// stop; for a SysEx stream it names the message and the byte offset, e.g.
/// "message 3, byte offset 523: payload byte 0x8F is above 0x0F"; for a file
/// meant as Intel HEX (its first record begins with ':') the line and the
/// fault, from loadFaultText. Empty for PlanDefect::kNone.
std::string refusalText(const PlanProblem& problem);

/// What the user can do about the refused file, as whole sentences in a
/// musician's words (the likely cause where one is, then the next step),
/// e.g. "This .syx is for another device (maker ID 0x43), ..."; empty
/// where there is nothing to add to the refusal itself.
std::string refusalRemedy(const PlanProblem& problem);

/// The error for the refused file named `file`, with its line ends:
/// "Error: cannot send "FILE": " and `refusalText` with a full stop, then
/// `refusalRemedy` on a line of its own where there is one. A file whose
/// name ends in ".hex" (in any case) is meant as Intel HEX too.
std::string refusalMessage(const std::string& file, const PlanProblem& problem);

#endif  // VORLANE_TRANSFER_REFUSAL_TEXT_H_
