#!/usr/bin/env bash
# Runs as root in the test virtual machine: vorlane-send through the bridges
# a JACK user reaches a MIDI cable by, each the real program as users run it,
# on the USB MIDI cable model (tests/vm/with-cable, 2 stop bits), in one
# boot and one plugging of the cable:
#   - jackd's ALSA sequencer MIDI driver (jackd -d alsa -X seq, on the
#     dummy sound card) with a2jmidid -e beside it: --list marks both
#     bridges' entries; a2jmidid's is refused before the first message
#     (it drops every message over 16 bytes); the card's own port, which
#     both hold, carries the firmware whole through the sequencer, watched
#     at the card, through a 3 s stall of the cable; jackd's entry carries
#     it whole too, watched at the card;
#   - jackd's raw MIDI driver (-X raw): its entry refused before the first
#     message, the card's own port named as held by jackd, with the cure;
#   - PipeWire with WirePlumber (a session bus of its own) and its JACK
#     library (pw-jack): its Midi-Bridge entry for the cable, and the card's
#     own port while PipeWire runs, each carrying the firmware whole.
# What left the wire is checked against the four firmwares that should have
# (tests/vm/cable-check), nothing else on it, and each report against what
# happened. Prints each case's verdict.
# Usage: send_bridge_test.sh VORLANE VORLANE_SEND CABLE_PROGRAM
set -u
vorlane=$1
send=$2
export VORLANE_USB_MIDI_CABLE=$3
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/cable-firmware.sh"

firmware fw 20
# What the wire must carry: the firmware once for each case that sends it.
for _ in 1 2 3 4; do cat "$work/fw.hex.syx"; done >"$work/expected.syx"
chmod -R a+rX "$work"
(cd "$work" && "$here/with-cable" --stop-bits 2 --stall-after 5 --stall-seconds 3 \
  --record "$work/bridges.record" -- bash "$here/send_bridge_cases.sh" "$send" "$work/fw.hex.syx")
cases=$?
"$here/cable-check" "$work/bridges.record" "$work/expected.syx" >"$work/check" 2>&1
checked=$?
head -n1 "$work/check"
if ((checked == 0)); then
  echo "ok: the wire carried the four firmwares whole, in order, and nothing else"
else
  echo "FAILED: the wire is not the four firmwares"
  sed 's/^/  /' "$work/check"
fi
((cases == 0 && checked == 0))
