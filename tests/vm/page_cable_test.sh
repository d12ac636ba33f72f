#!/usr/bin/env bash
# Runs as root in the test virtual machine (a browser wants 2 processors and
# 2 GB): the web page in Chromium sends a firmware through Web MIDI to the
# USB MIDI cable model (tests/web/cable.test.js under tests/vm/with-cable),
# then what left the cable's wire is checked against the .syx the native
# converter makes of the same file.
#
# Usage: page_cable_test.sh whole|pulled|pulled_last VORLANE CABLE_PROGRAM SITE FIRMWARE
#   whole   a cable with 2 stop bits (11 bits a byte on the wire), the page's
#           default gap: "Sent", and every message left the wire whole, in
#           order, byte for byte
#   pulled  the cable pulled out once message 10 has left the wire: the page
#           says the port went away after message k, never "Sent", with k
#           at least the messages that left the wire whole
#   pulled_last  the same once message 31 of 32 has left the wire: the page
#           hands the last to the browser before it hears of the cable, and
#           still never says "Sent"
# VORLANE is the native converter, CABLE_PROGRAM the cable model
# (tests/vm/usb_midi_cable.cc), SITE the built page's folder (build/web),
# FIRMWARE a HEX file of 16-byte records from address 0 (avr-large.hex).
set -u
case_name=$1 vorlane=$2 cable_program=$3 site=$4 firmware=$5
here=$(cd "$(dirname "$0")" && pwd)
pulled_after=10
[[ $case_name == pulled_last ]] && pulled_after=31

# The first 30 blocks of a real firmware (its first 480 records of 16 bytes):
# 32 messages, about 9 s at the page's pace, plenty for the cable's 64-byte
# FIFO and the card's 4 KiB buffer to fill if the pace were too fast.
work=$(mktemp -d)
{ head -n 480 "$firmware" && echo ':00000001FF'; } > "$work/firmware.hex"
(cd "$work" && "$vorlane" firmware.hex > /dev/null) || { echo "FAILED: vorlane firmware.hex"; exit 1; }
expected=$work/firmware.hex.syx

# Chromium finds the cable's card through udev, as on a booted Debian.
sh "$here/start-udev" || exit 1

# udev's events for sound devices, with their times (monotonic, as the
# cable's record): when udev told programs that the cable's card went.
SYSTEMD_IGNORE_CHROOT=1 udevadm monitor --udev --subsystem-match=sound > "$work/udev-events" 2>&1 &
monitor=$!

cable_options=(--stop-bits 2)
[[ $case_name == pulled* ]] && cable_options=(--stop-bits 1 --unplug-after "$pulled_after")
start_ms=$(($(date +%s%N) / 1000000))
VORLANE_SITE=$site VORLANE_FIRMWARE=$work/firmware.hex VORLANE_CABLE_CASE=$case_name \
  VORLANE_PULLED_AFTER=$pulled_after VORLANE_PAGE_SAID=$work/page-said \
  "$here/with-cable" --program "$cable_program" "${cable_options[@]}" --record "$work/record" --verbose \
  -- node --test "$here/../web/cable.test.js"
status=$?
echo "page_cable_test: $case_name: $(($(date +%s%N) / 1000000 - start_ms)) ms with the cable, Chromium's start included"
kill "$monitor"
if [[ $case_name == pulled* ]]; then
  echo "the cable pulled out at $(awk '$1 == "event" && $2 == "unplug" { print $3 }' "$work/record") s (monotonic);" \
    "udev told of its card gone at" \
    "$(sed -n 's|^UDEV *\[\([0-9.]*\)\] remove .*/card[0-9]* (sound)$|\1|p' "$work/udev-events") s"
fi
[[ $status -eq 0 ]] || { echo "FAILED: the page on the cable (status $status)"; exit 1; }

if [[ $case_name == whole ]]; then
  python3 "$here/cable-check" "$work/record" "$expected" || { echo "FAILED: the wire's record"; exit 1; }
  echo "ok: every message left the wire whole"
  exit 0
fi
# Pulled out: whatever left the wire is the firmware's first messages, whole
# (the one on the wire when the cable went may be cut); the page sent at
# least as many as arrived.
python3 "$here/cable-check" --allow-loss "$work/record" "$expected" | tee "$work/check" ||
  { echo "FAILED: the wire's record"; exit 1; }
arrived=$(sed -n 's/^\([0-9]*\) whole.*/\1/p' "$work/check")
said_after=$(sed -n 's/^Error: the MIDI port ".*" went away after message \([0-9]*\) of.*/\1/p' "$work/page-said")
echo "the page: gone after message $said_after; the wire: $arrived whole"
if [[ -z $arrived || -z $said_after || $arrived -lt $pulled_after || $said_after -lt $arrived ]]; then
  echo "FAILED: $arrived messages whole on the wire (at least $pulled_after), the page said after $said_after"
  exit 1
fi
grep -q unexpected "$work/check" && { echo "FAILED: messages not of the firmware on the wire"; exit 1; }
echo "ok: the page said the device went away, after no fewer messages than arrived"
