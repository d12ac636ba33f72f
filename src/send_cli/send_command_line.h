// vorlane-send's command line: its usage text, and the reading of its
// arguments into the options of a run, every mistake told in one clause.
#ifndef VORLANE_SEND_CLI_SEND_COMMAND_LINE_H_
#define VORLANE_SEND_CLI_SEND_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sender/send_options.h"

/// The usage text, as --help and a bad command line print it.
extern const char* const kSendUsage;

/// The longest --wait=SECONDS: a day.
constexpr std::uint32_t kMaxWaitSeconds = 86400;

/// Reads `arguments` (without the invocation name) into `options`. False
/// on a mistake, with `error` saying it as a clause ("no file given").
bool readSendArguments(const std::vector<std::string>& arguments, SendOptions& options,
                       std::string& error);

#endif  // VORLANE_SEND_CLI_SEND_COMMAND_LINE_H_
