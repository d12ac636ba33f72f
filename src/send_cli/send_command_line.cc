/*
 * Reads the arguments into SendOptions in one pass from left to right and stops at the first
 * mistake. readSendArguments() splits each option at its first '=' and leaves --wait to readWait()
 * and --port and --gap to readValue(); both take their numbers through parseWholeNumber().
 * checkCombination() judges the options together only after the loop, so their order on the
 * command line does not matter to it.
 */
#include "send_cli/send_command_line.h"

#include <algorithm>
#include <optional>

#include "transfer/pacing.h"

const char* const kSendUsage =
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

namespace {

/// The whole number `text` gives, if it is one from `least` to `most`.
std::optional<std::uint32_t> parseWholeNumber(const std::string& text, std::uint32_t least,
                                              std::uint32_t most) {
  constexpr std::uint32_t kDecimalBase = 10;
  // Without this test an empty text would come out as 0, which passes when `least` is 0.
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * kDecimalBase + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so that a long number is refused before it can overflow. With
    // `most` 86400, a value that goes round again is at most 86400 and grows to no more than
    // 864009; "86401" fails at its last digit.
    if (value > most) return std::nullopt;
  }
  if (value < least) return std::nullopt;
  return value;
}

// Sets no limit on length, unlike parseWholeNumber(): a number too large for any port list still
// counts as a number here.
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
  // A bare --wait leaves `waitSeconds` as it was, so --wait=5 followed by --wait keeps the 5.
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
  // No value means the option came last; an empty one comes from "--port=" or an empty argument.
  // An empty port must not get through, since it would read as no port named.
  if (!value || value->empty()) {
    error = name + " needs a value";
    return false;
  }
  if (name == "--port") {
    options.port = *value;
    return true;
  }
  // Only --gap gets this far, as the caller passes no name but these two.
  const std::optional<std::uint32_t> gap = parseWholeNumber(*value, 0, kMaxGapMs);
  if (!gap) {
    error = "--gap takes a whole number of milliseconds from 0 to " + std::to_string(kMaxGapMs) +
            ", not \"" + *value + "\"";
    return false;
  }
  options.gapMs = *gap;
  return true;
}

}  // namespace

bool readSendArguments(const std::vector<std::string>& arguments, SendOptions& options,
                       std::string& error) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An empty argument and a lone "-" count as file names, as does everything after "--".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.files.push_back(argument);
      continue;
    }
    // "--port P" and "--port=P" alike.
    const std::size_t equals = argument.find('=');
    // Without '=', substr up to npos gives the whole argument. The plain switches below are
    // compared with `argument` instead, so "--list=1" is an unknown option.
    const std::string name = argument.substr(0, equals);
    bool read = true;
    if (name == "--wait") {
      read = readWait(argument, options, error);
      // "--wait 2" would make 2 a file name.
      if (read && equals == std::string::npos && i + 1 < arguments.size() &&
          allDigits(arguments[i + 1])) {
        // A file really named 2 can still follow as "./2" or after "--".
        error = "--wait takes its seconds after '=': --wait=" + arguments[i + 1];
        read = false;
      }
    } else if (name == "--port" || name == "--gap") {
      std::optional<std::string> value;
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // Takes the next argument whatever it looks like, so "--port --list" asks for a port named
        // "--list"; moving `i` on keeps it from being read again as an option.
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
  // Help makes up for a missing file or a bad combination, but not for a mistake met in the loop:
  // "--help --bogus" still fails.
  return options.help || checkCombination(options, error);
}
