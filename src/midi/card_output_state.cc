#include "midi/card_output_state.h"

#include <fstream>
#include <sstream>

namespace {

/// The heading of an output subdevice's part of the file, before its number.
constexpr const char* kOutputHeading = "Output ";
/// The fields of that part, each "  NAME : VALUE".
constexpr const char* kSentField = "Tx bytes";
constexpr const char* kOwnerField = "Owner PID";
constexpr const char* kBufferSizeField = "Buffer size";
constexpr const char* kBufferFreeField = "Avail";

/// The field's name and value of a line "  NAME : VALUE"; false for any other line.
bool splitField(const std::string& line, std::string& name, std::string& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || line.empty() || line[0] != ' ') return false;
  const std::size_t nameStart = line.find_first_not_of(' ');
  const std::size_t nameEnd = line.find_last_not_of(' ', colon - 1);
  if (nameStart >= colon || nameEnd == std::string::npos) return false;
  name = line.substr(nameStart, nameEnd - nameStart + 1);
  const std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
  value = valueStart == std::string::npos ? "" : line.substr(valueStart);
  return true;
}

/// The whole number `text` begins with; false when it begins with none.
bool readNumber(const std::string& text, std::uint64_t& number) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  std::istringstream in(text);
  in >> number;
  return !in.fail();
}

/// Takes the field `name` with `value` into `state`.
void takeField(const std::string& name, const std::string& value, CardOutputState& state) {
  std::uint64_t number = 0;
  if (!readNumber(value, number)) return;
  if (name == kSentField) state.sentBytes = number;
  if (name == kOwnerField) {
    state.open = true;
    state.ownerPid = static_cast<long>(number);
  }
  if (name == kBufferSizeField) state.bufferSize = number;
  if (name == kBufferFreeField) state.bufferFree = number;
}

}  // namespace

std::string cardOutputStateFile(const RawMidiOutput& output) {
  return "/proc/asound/card" + std::to_string(output.card) + "/midi" +
         std::to_string(output.device);
}

bool parseCardOutputState(const std::string& text, int subdevice, CardOutputState& state) {
  const std::string heading = kOutputHeading + std::to_string(subdevice);
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  bool found = false;
  state = CardOutputState{};
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') {
      inside = line == heading;
      found = found || inside;
      continue;
    }
    std::string name;
    std::string value;
    if (inside && splitField(line, name, value)) takeField(name, value, state);
  }
  // An output open but not yet shown whole (the buffer's size) reads as not open.
  if (state.open && state.bufferSize == 0) state.open = false;
  return found;
}

bool readCardOutputState(const RawMidiOutput& output, CardOutputState& state) {
  std::ifstream in(cardOutputStateFile(output));
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return parseCardOutputState(text.str(), output.subdevice, state);
}

std::string processName(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}
