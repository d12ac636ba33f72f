#include "midi/bridge_route.h"

#include <cctype>
#include <cstdlib>

namespace {

/// a2jmidid's JACK client, and what its playback ports say after the client's name.
constexpr const char* kA2jPrefix = "a2j:";
constexpr const char* kA2jPlayback = "] (playback): ";
/// jackd's own MIDI ports, and the aliases its two ALSA MIDI drivers give them.
constexpr const char* kJackdPlaybackPrefix = "system:midi_playback_";
constexpr const char* kJackdSequencerAlias = "alsa_pcm:";
constexpr const char* kJackdSequencerPort = "/midi_capture_";
constexpr const char* kJackdRawAlias = "out-hw-";
/// PipeWire's MIDI bridge node; the end of its playback ports' names since
/// PipeWire 1.0; the alias that names the sequencer port behind a port before it.
constexpr const char* kPipeWirePrefix = "Midi-Bridge:";
constexpr const char* kPipeWirePlaybackEnd = " (playback)";
constexpr const char* kPipeWireAlias = "alsa:seq:default:client_";
constexpr const char* kPipeWirePlayback = ":playback_";

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

/// The whole number at `text`[`at`...], and where it ends; false when none is there.
bool numberAt(const std::string& text, std::size_t at, int& number, std::size_t& end) {
  end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
  if (end == at) return false;
  number = std::atoi(text.substr(at, end - at).c_str());
  return true;
}

/// "a2j:CLIENT [N] (playback): PORT".
bool a2jRoute(const std::string& name, BridgeRoute& route) {
  if (!startsWith(name, kA2jPrefix)) return false;
  const std::size_t playback = name.find(kA2jPlayback);
  const std::size_t open = playback == std::string::npos ? playback : name.rfind('[', playback);
  int client = -1;
  std::size_t end = 0;
  if (open == std::string::npos || !numberAt(name, open + 1, client, end) || end != playback ||
      open < std::string(kA2jPrefix).size() + 1) {
    return false;
  }
  route.program = BridgeProgram::kA2jmidid;
  route.client = client;
  route.clientName = name.substr(std::string(kA2jPrefix).size(),
                                 open - 1 - std::string(kA2jPrefix).size());
  route.portName = name.substr(playback + std::string(kA2jPlayback).size());
  return true;
}

/// "alsa_pcm:CLIENT/midi_capture_J".
bool jackdSequencerRoute(const std::string& alias, BridgeRoute& route) {
  if (!startsWith(alias, kJackdSequencerAlias)) return false;
  const std::size_t port = alias.rfind(kJackdSequencerPort);
  int ordinal = 0;
  std::size_t end = 0;
  if (port == std::string::npos ||
      !numberAt(alias, port + std::string(kJackdSequencerPort).size(), ordinal, end) ||
      end != alias.size()) {
    return false;
  }
  route.program = BridgeProgram::kJackdSequencer;
  route.clientName = alias.substr(std::string(kJackdSequencerAlias).size(),
                                  port - std::string(kJackdSequencerAlias).size());
  route.portOrdinal = ordinal;
  return true;
}

/// "out-hw-C-D-S-NAME".
bool jackdRawRoute(const std::string& alias, BridgeRoute& route) {
  if (!startsWith(alias, kJackdRawAlias)) return false;
  std::size_t at = std::string(kJackdRawAlias).size();
  int numbers[3] = {-1, -1, -1};
  for (int& number : numbers) {
    std::size_t end = 0;
    if (!numberAt(alias, at, number, end) || end >= alias.size() || alias[end] != '-') return false;
    at = end + 1;
  }
  route.program = BridgeProgram::kJackdRaw;
  route.card = numbers[0];
  route.device = numbers[1];
  route.subdevice = numbers[2];
  return true;
}

/// "alsa:seq:default:client_N:playback_P", PipeWire's alias of a "Midi-Bridge:" port.
bool pipeWireRoute(const std::string& alias, BridgeRoute& route) {
  if (!startsWith(alias, kPipeWireAlias)) return false;
  const std::size_t clientAt = std::string(kPipeWireAlias).size();
  int client = -1;
  int port = -1;
  std::size_t end = 0;
  if (!numberAt(alias, clientAt, client, end) || !startsWith(alias.substr(end), kPipeWirePlayback) ||
      !numberAt(alias, end + std::string(kPipeWirePlayback).size(), port, end) ||
      end != alias.size()) {
    return false;
  }
  route.program = BridgeProgram::kPipeWire;
  route.client = client;
  route.port = port;
  return true;
}

/// A "Midi-Bridge:" port without that alias: PipeWire's all the same, and
/// since 1.0 named "Midi-Bridge:PORT (playback)" after the sequencer port
/// (with its client's name before it where the port's does not begin with it).
void pipeWireNamedRoute(const std::string& name, BridgeRoute& route) {
  route.program = BridgeProgram::kPipeWire;
  const std::size_t start = std::string(kPipeWirePrefix).size();
  const std::size_t endSize = std::string(kPipeWirePlaybackEnd).size();
  if (name.size() > start + endSize && name.compare(name.size() - endSize, endSize,
                                                    kPipeWirePlaybackEnd) == 0) {
    route.portName = name.substr(start, name.size() - endSize - start);
  }
}

}  // namespace

BridgeRoute bridgeRouteOf(const std::string& name, const std::vector<std::string>& aliases) {
  BridgeRoute route;
  if (a2jRoute(name, route)) return route;
  const bool jackd = startsWith(name, kJackdPlaybackPrefix);
  const bool pipeWire = startsWith(name, kPipeWirePrefix);
  for (const std::string& alias : aliases) {
    if (jackd && (jackdSequencerRoute(alias, route) || jackdRawRoute(alias, route))) return route;
    if (pipeWire && pipeWireRoute(alias, route)) return route;
  }
  if (pipeWire) pipeWireNamedRoute(name, route);
  return route;
}

bool sameDashedName(const std::string& dashed, const std::string& name) {
  if (dashed.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool kept = std::isalnum(static_cast<unsigned char>(name[i])) != 0;
    if (dashed[i] != (kept ? name[i] : '-')) return false;
  }
  return true;
}

std::string bridgeProgramName(BridgeProgram program) {
  switch (program) {
    case BridgeProgram::kA2jmidid:
      return "a2jmidid";
    case BridgeProgram::kJackdSequencer:
    case BridgeProgram::kJackdRaw:
      return "jackd";
    case BridgeProgram::kPipeWire:
      return "PipeWire";
    case BridgeProgram::kNone:
      break;
  }
  return "";
}
