#include "sender/port_choice.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr unsigned kDecimalBase = 10;

/// A stretch of code points [first, last] whose capitals map to small letters.
struct CaseRange {
  char32_t first;
  char32_t last;
  /// Added to a capital to give its small letter.
  std::int32_t offset;
  /// Every code point of the stretch is a capital (1), or every other one from
  /// `first` on, the small letter following each (2).
  char32_t step;
};

/// Capitals of the Latin, Greek, Cyrillic and Armenian scripts and their
/// small letters, as Unicode maps them (one letter to one letter).
constexpr CaseRange kCaseRanges[] = {
    {U'A', U'Z', 0x20, 1},     {0x00C0, 0x00D6, 0x20, 1},  {0x00D8, 0x00DE, 0x20, 1},
    {0x0100, 0x012E, 1, 2},    {0x0132, 0x0136, 1, 2},     {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2},    {0x0178, 0x0178, -0x79, 1}, {0x0179, 0x017D, 1, 2},
    {0x0386, 0x0386, 0x26, 1}, {0x0388, 0x038A, 0x25, 1},  {0x038C, 0x038C, 0x40, 1},
    {0x038E, 0x038F, 0x3F, 1}, {0x0391, 0x03A1, 0x20, 1},  {0x03A3, 0x03AB, 0x20, 1},
    {0x03C2, 0x03C2, 1, 1},  // final sigma matches sigma
    {0x0400, 0x040F, 0x50, 1}, {0x0410, 0x042F, 0x20, 1},  {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},    {0x04D0, 0x04FE, 1, 2},     {0x0531, 0x0556, 0x30, 1},
    {0x1E00, 0x1E94, 1, 2},    {0x1EA0, 0x1EFE, 1, 2},     {0xFF21, 0xFF3A, 0x20, 1},
};

char32_t lowerCase(char32_t c) {
  for (const CaseRange& range : kCaseRanges) {
    if (c >= range.first && c <= range.last && (c - range.first) % range.step == 0) {
      return static_cast<char32_t>(static_cast<std::int32_t>(c) + range.offset);
    }
  }
  return c;
}

// UTF-8: a lead byte tells the length of its sequence; each continuation byte
// carries six bits.
constexpr unsigned char kFirstLeadOfTwo = 0xC2;  // 0xC0 and 0xC1 would be overlong
constexpr unsigned char kFirstLeadOfThree = 0xE0;
constexpr unsigned char kFirstLeadOfFour = 0xF0;
constexpr unsigned char kPastLastLead = 0xF5;  // beyond U+10FFFF
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuation = 0x80;
constexpr unsigned kContinuationBits = 6;
constexpr unsigned char kContinuationPayload = 0x3F;
constexpr unsigned char kAsciiEnd = 0x80;
/// Where a byte that is not part of valid UTF-8 goes: a code point of its own
/// (a lone surrogate, which valid text never holds), so that it matches only itself.
constexpr char32_t kStrayByteBase = 0xDC00;

/// The length of the UTF-8 sequence `lead` begins, 0 when it begins none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < kAsciiEnd) return 1;
  if (lead < kFirstLeadOfTwo || lead >= kPastLastLead) return 0;
  return lead >= kFirstLeadOfFour ? 4 : lead >= kFirstLeadOfThree ? 3 : 2;
}

/// The code points of UTF-8 `text`, each in small letters where it has them.
std::u32string lowerCase(const std::string& text) {
  std::u32string folded;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = sequenceLength(lead);
    bool valid = length > 0 && i + length <= text.size();
    // The lead's payload: the bits below its length marker.
    char32_t code = length <= 1 ? lead : lead & (kContinuationPayload >> (length - 1));
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & kContinuationMask) == kContinuation;
      code = (code << kContinuationBits) | (next & kContinuationPayload);
    }
    if (!valid) {
      folded += kStrayByteBase + lead;
      ++i;
      continue;
    }
    folded += lowerCase(code);
    i += length;
  }
  return folded;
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

/// The port whose address is `wanted`, if one has it.
bool portByAddress(const std::vector<MidiPortInfo>& ports, const std::string& wanted,
                   std::size_t& index) {
  const auto found = std::find_if(ports.begin(), ports.end(), [&](const MidiPortInfo& port) {
    return !port.address.empty() && port.address == wanted;
  });
  if (found == ports.end()) return false;
  index = static_cast<std::size_t>(found - ports.begin());
  return true;
}

}  // namespace

std::string shownName(const MidiPortInfo& port) {
  return port.address.empty() ? port.name : port.name + " " + port.address;
}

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
  if (portByAddress(ports, wanted, index)) return true;
  const std::vector<std::size_t> matches = portsMatching(ports, wanted);
  if (matches.size() == 1) {
    index = matches.front();
    return true;
  }
  problem = matches.empty() ? PortChoiceProblem::kNoMatch : PortChoiceProblem::kSeveralMatches;
  return false;
}

std::vector<std::size_t> portsMatching(const std::vector<MidiPortInfo>& ports,
                                       const std::string& wanted) {
  const std::u32string part = lowerCase(wanted);
  std::vector<std::size_t> whole;
  std::vector<std::size_t> containing;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::u32string name = lowerCase(ports[i].name);
    if (name == part || lowerCase(shownName(ports[i])) == part) whole.push_back(i);
    if (name.find(part) != std::u32string::npos) containing.push_back(i);
  }
  return whole.empty() ? containing : whole;
}
