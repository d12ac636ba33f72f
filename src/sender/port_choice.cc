#include "sender/port_choice.h"

#include <algorithm>

namespace {

constexpr unsigned kDecimalBase = 10;

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return lowerCase(c); });
  return text;
}

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The port numbered `text` (from 1), if there is one.
bool portByNumber(const std::string& text, std::size_t count, std::size_t& index) {
  std::size_t number = 0;
  for (char c : text) {
    number = number * kDecimalBase + static_cast<std::size_t>(c - '0');
    if (number > count) return false;
  }
  if (number == 0) return false;
  index = number - 1;
  return true;
}

}  // namespace

bool choosePort(const std::vector<MidiPortInfo>& ports, const std::string& wanted,
                std::size_t& index, PortChoiceProblem& problem) {
  problem = PortChoiceProblem::kNone;
  if (ports.empty()) {
    problem = PortChoiceProblem::kNoPort;
    return false;
  }
  if (wanted.empty()) {
    if (ports.size() > 1) {
      problem = PortChoiceProblem::kSeveralPorts;
      return false;
    }
    index = 0;
    return true;
  }
  if (allDigits(wanted)) {
    if (portByNumber(wanted, ports.size(), index)) return true;
    problem = PortChoiceProblem::kNoMatch;
    return false;
  }
  const std::string part = lowerCase(wanted);
  std::vector<std::size_t> whole;
  std::vector<std::size_t> containing;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string name = lowerCase(ports[i].name);
    if (name == part) whole.push_back(i);
    if (name.find(part) != std::string::npos) containing.push_back(i);
  }
  const std::vector<std::size_t>& matches = whole.empty() ? containing : whole;
  if (matches.size() == 1) {
    index = matches.front();
    return true;
  }
  problem = matches.empty() ? PortChoiceProblem::kNoMatch : PortChoiceProblem::kSeveralMatches;
  return false;
}
