#!/usr/bin/env bash
# Runs as root in the test virtual machine (a browser wants 2 processors and
# 2 GB): the web page in one Chromium sends a firmware through Web MIDI to
# the USB MIDI cable model three times, a fresh cable plugged in each time
# (tests/web/cable.test.js, which runs tests/vm/with-cable), then what left
# each cable's wire is checked against the .syx the native converter makes of
# the same file (each case's record, what the page said and, for a pulled
# cable, the message it was pulled after, are left in a work folder):
#   whole        a cable with 2 stop bits (11 bits a byte on the wire), the
#                page's default gap: "Sent", and every message left the wire
#                whole, in order, byte for byte
#   pulled       the cable pulled out once message 10 has left the wire: the
#                page says the port went away after message k, never "Sent",
#                with k at least the messages that left the wire whole
#   pulled_last  the same once message 31 of 32 has left the wire
#
# Usage: page_cable_test.sh VORLANE CABLE_PROGRAM SITE FIRMWARE
# VORLANE is the native converter, CABLE_PROGRAM the cable model
# (tests/vm/usb_midi_cable.cc), SITE the built page's folder (build/web),
# FIRMWARE a HEX file of 16-byte records from address 0 (avr-large.hex).
set -u
vorlane=$1 cable_program=$2 site=$3 firmware=$4
here=$(cd "$(dirname "$0")" && pwd)
check=$here/cable-check
failures=0
ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The first 30 blocks of a real firmware (its first 480 records of 16 bytes):
# 32 messages, about 9 s at the page's pace, plenty for the cable's 64-byte
# FIFO and the card's 4 KiB buffer to fill if the pace were too fast.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{ head -n 480 "$firmware" && echo ':00000001FF'; } > "$work/firmware.hex"
(cd "$work" && "$vorlane" firmware.hex > /dev/null) || { echo "FAILED: vorlane firmware.hex"; exit 1; }
expected=$work/firmware.hex.syx

# Chromium finds the cable's card through udev, as on a booted Debian.
sh "$here/start-udev" || exit 1

# udev's events for sound devices, with their times (monotonic, as the
# cable's record): when udev told programs that a cable's card went.
SYSTEMD_IGNORE_CHROOT=1 udevadm monitor --udev --subsystem-match=sound > "$work/udev-events" 2>&1 &
monitor=$!

start_ms=$(($(date +%s%N) / 1000000))
VORLANE_SITE=$site VORLANE_FIRMWARE=$work/firmware.hex VORLANE_WITH_CABLE=$here/with-cable \
  VORLANE_CABLE_PROGRAM=$cable_program VORLANE_WORK=$work \
  node --test "$here/../web/cable.test.js"
status=$?
echo "page_cable_test: $(($(date +%s%N) / 1000000 - start_ms)) ms for the three cases, Chromium's start included"
kill "$monitor"
echo "udev told of a card gone at (monotonic):" \
  $(sed -n 's|^UDEV *\[\([0-9.]*\)\] remove .*/card[0-9]* (sound)$|\1|p' "$work/udev-events")
((status == 0)) || bad "the page on the cable (status $status)"

# Whole: every message left the wire whole, in order, byte for byte.
if [[ -f $work/whole.record ]]; then
  if "$check" "$work/whole.record" "$expected"; then
    ok "whole: every message left the wire whole"
  else
    bad "whole: the wire's record (cable-check status $?)"
  fi
fi

# Pulled out: whatever left the wire is the firmware's first messages, whole
# (the one on the wire when the cable went may be cut), and the page sent at
# least as many as arrived. cable-check's own verdict counts: a record it
# refuses (status 1, 2) fails the case whatever the counts say.
for case_name in pulled pulled_last; do
  [[ -f $work/$case_name.record ]] || continue
  unplugged_at=$(awk '$1 == "event" && $2 == "unplug" { print $3 }' "$work/$case_name.record")
  echo "$case_name: the cable pulled out at ${unplugged_at:-no time} s (monotonic)"
  pulled_after=$(cat "$work/$case_name.pulled-after")
  "$check" --allow-loss "$work/$case_name.record" "$expected" > "$work/$case_name.check"
  checked=$?
  sed 's/^/  /' "$work/$case_name.check"
  if ((checked != 0)); then
    bad "$case_name: the wire's record (cable-check status $checked)"
    continue
  fi
  arrived=$(sed -n 's/^\([0-9]*\) whole.*/\1/p' "$work/$case_name.check")
  said_after=$(sed -n 's/^Error: the MIDI port ".*" went away after message \([0-9]*\) of.*/\1/p' \
    "$work/$case_name.said" 2>/dev/null)
  echo "$case_name: the page: gone after message ${said_after:-?}; the wire: ${arrived:-?} whole"
  if [[ -z $arrived || -z $said_after || $arrived -lt $pulled_after || $said_after -lt $arrived ]]; then
    bad "$case_name: ${arrived:-no} messages whole on the wire (at least $pulled_after)," \
      "the page said after ${said_after:-nothing}"
  elif grep -q unexpected "$work/$case_name.check"; then
    bad "$case_name: messages not of the firmware on the wire"
  else
    ok "$case_name: the page said the device went away, after no fewer messages than arrived"
  fi
done
echo "$failures failed"
((failures == 0))
