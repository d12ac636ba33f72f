// A stand-in device as a program of its own, for tests in which the device
// goes away: it opens the JACK MIDI input port CLIENT:PORT on the server the
// environment names, prints "ready" and then every message it receives as a
// line of hexadecimal bytes, and with --exit-after N ends after the Nth
// message, closing its JACK client as a program that quits does; SIGTERM ends
// it the same way. (A process killed in the middle of a JACK cycle can leave
// a non-realtime jackd stuck for good, which is the server's fault and tested
// apart.)
// Usage: vorlane_test_device CLIENT PORT [--exit-after N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "midi_standin.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s CLIENT PORT [--exit-after N]\n", argv[0]);
    return 2;
  }
  const std::size_t exitAfter = argc == 5 ? std::stoul(argv[4]) : 0;
  std::signal(SIGTERM, requestStop);
  test_support::MidiStandIn device(argv[1], argv[2]);
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::size_t printed = 0; (printed != exitAfter || exitAfter == 0) && stopRequested == 0;) {
    device.waitFor(printed + 1, std::chrono::milliseconds(100));
    const auto arrivals = device.arrivals();
    for (; printed < arrivals.size(); ++printed) {
      for (std::uint8_t byte : arrivals[printed].message) std::printf("%02X", byte);
      std::printf("\n");
      std::fflush(stdout);
      if (printed + 1 == exitAfter) {
        ++printed;
        break;
      }
    }
  }
  return 0;  // the port closes with the stand-in
}
