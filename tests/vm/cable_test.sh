#!/usr/bin/env bash
# Runs as root in the test virtual machine: the USB MIDI cable model
# (tests/vm/with-cable) proven with alsa-utils' amidi, which writes the
# card's raw MIDI device and so can lose nothing: a firmware made by the
# converter arrives whole and no faster than the wire, and the cable's
# faults do what they say. Prints each case's figures and time.
# Usage: cable_test.sh pace|faults VORLANE CABLE_PROGRAM
#   pace    1 stop bit (32 messages) and 2 stop bits (42 messages, five
#           times the card's buffer and the cable's FIFO), a user
#           in group audio sending through it (one outside cannot), and a
#           signal to with-cable passed on to its command
#   faults  a 3 s stall after message 5, pulled out after message 10, the
#           cable leaving the bus after message 10
set -u
mode=$1
vorlane=$2
export VORLANE_USB_MIDI_CABLE=$3
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
with_cable=$here/with-cable
check=$here/cable-check
work=$(mktemp -d)
chmod 0755 "$work" # the users of the tests below read the firmware there
trap 'rm -rf "$work"' EXIT
failures=0

ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; failures=$((failures + 1)); }
now() { date +%s.%N; }
elapsed() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.1f", to - from }'; }

source "$here/cable-firmware.sh"

count() { grep -c "^$2 " "$1"; } # RECORD STATUS
gone() { ! grep -q "vorlane test cable" /proc/asound/cards; }

# Sends FIRMWARE.hex.syx through a cable with OPTIONS by amidi; the record
# and the output of amidi and cable-check in NAME.*; the statuses in $sent
# and $checked.
send() { # NAME FIRMWARE CABLE_OPTIONS... -- CHECK_OPTIONS...
  local name=$1 firmware=$2 started
  shift 2
  local cable_options=()
  while [[ $1 != -- ]]; do cable_options+=("$1"); shift; done
  shift
  started=$(now)
  "$with_cable" --verbose "${cable_options[@]}" --record "$work/$name.record" -- \
    sh -c 'amidi -p "$CABLE_RAW_DEVICE" -s "$1" -i 0' amidi "$work/$firmware.hex.syx" \
    >"$work/$name.amidi" 2>&1
  sent=$?
  echo "$name: with-cable and amidi took $(elapsed "$started") s (status $sent)"
  sed 's/^/  /' "$work/$name.amidi"
  "$check" "$@" "$work/$name.record" "$work/$firmware.hex.syx" >"$work/$name.check" 2>&1
  checked=$?
  sed 's/^/  /' "$work/$name.check"
}

pace_cases() {
  firmware small 30
  firmware large 40
  send one-stop small --stop-bits 1 --
  ((sent == 0 && checked == 0)) && ok "1 stop bit: amidi's 32 messages left the wire whole, no faster than 10 bits a byte" ||
    bad "1 stop bit: amidi status $sent, cable-check status $checked"
  send two-stops large --stop-bits 2 --
  ((sent == 0 && checked == 0)) && ok "2 stop bits: amidi's 42 messages left the wire whole, no faster than 11 bits a byte" ||
    bad "2 stop bits: amidi status $sent, cable-check status $checked"
  # A 520-byte message takes 183.0 ms at 11 bits a byte: the record's own
  # figures say so, not only the checker.
  awk '$1 == "whole" && $4 == 520 && $3 - $2 < 0.182998 { fast++ } END { exit fast > 0 }' \
    "$work/two-stops.record" && ok "2 stop bits: no 520-byte message took less than 183.0 ms" ||
    bad "2 stop bits: a 520-byte message took less than 183.0 ms"

  # The device nodes are group audio's, as on Debian: a user in the group
  # sends through the cable, one outside it cannot open the card.
  "$with_cable" --user 65534:65534,audio --record "$work/user.record" -- \
    sh -c 'stat -c "%G %a" "$CABLE_RAW_NODE" && amidi -p "$CABLE_RAW_DEVICE" -s "$1" -i 0' amidi \
    "$work/small.hex.syx" >"$work/user.out" 2>&1
  sent=$?
  grep -qx "audio 660" "$work/user.out" && ok "the raw MIDI node is group audio's, mode 0660" ||
    bad "the raw MIDI node: $(head -n1 "$work/user.out")"
  "$check" "$work/user.record" "$work/small.hex.syx" >"$work/user.check" 2>&1 && ((sent == 0)) &&
    ok "a user in group audio sends through the cable" ||
    bad "a user in group audio: amidi status $sent: $(cat "$work/user.out" "$work/user.check")"
  "$with_cable" --user 65534:65534 --record "$work/outsider.record" -- \
    sh -c 'amidi -p "$CABLE_RAW_DEVICE" -s "$1" -i 0' amidi "$work/small.hex.syx" >"$work/outsider.out" 2>&1
  sent=$?
  "$check" --allow-loss "$work/outsider.record" "$work/small.hex.syx" >"$work/outsider.check" 2>&1
  ((sent != 0)) && grep -q "^0 whole, 0 cut, 32 missing" "$work/outsider.check" &&
    ok "a user outside group audio cannot send: $(tail -n1 "$work/outsider.out")" ||
    bad "a user outside group audio: amidi status $sent: $(cat "$work/outsider.out")"

  # SIGINT to the wrapper reaches its command, and the run ends as usual
  # (started in the background, the wrapper starts with SIGINT ignored).
  local started wrapper
  started=$(now)
  "$with_cable" --record "$work/signal.record" -- sleep 600 >"$work/signal.out" 2>&1 &
  wrapper=$!
  until grep -q "vorlane test cable" /proc/asound/cards && pgrep -f -P "$wrapper" "^sleep 600$" >/dev/null; do
    kill -0 "$wrapper" 2>/dev/null || break
    sleep 0.1
  done
  kill -INT "$wrapper"
  wait "$wrapper"
  sent=$?
  ((sent == 130)) && [[ -f $work/signal.record ]] && gone &&
    ok "SIGINT to with-cable stops its command: status 130 after $(elapsed "$started") s, the record left, the card gone" ||
    bad "SIGINT to with-cable: status $sent: $(cat "$work/signal.out")"
}

fault_cases() {
  firmware small 30
  send stall small --stop-bits 1 --stall-after 5 --stall-seconds 3 --
  ((sent == 0 && checked == 0)) && ok "a 3 s stall after message 5: every message whole" ||
    bad "a 3 s stall after message 5: amidi status $sent, cable-check status $checked"
  # The stall in the record itself: the cable took nothing for 3 s once
  # message 5 had left the wire, so message 6 ended 3 s later than its bytes'
  # time on the wire allows (what of it sat in the FIFO drained on). A loaded
  # machine only lengthens this; a comparison with a second run would carry
  # that run's delays too.
  local held
  held=$(awk '/^# vorlane test cable:/ { for (i = 1; i < NF; i++) if ($i == "byte-us") byte = $(i + 1) / 1e6 }
    $1 == "whole" { n++; if (n == 5) five = $3; if (n == 6) printf "%.3f", $3 - five - $4 * byte }' \
    "$work/stall.record")
  awk -v d="$held" 'BEGIN { exit !(d >= 2.9 && d <= 5.0) }' &&
    ok "... and message 6 held back $held s beyond its time on the wire" ||
    bad "... message 6 held back ${held:-no} s beyond its time on the wire, not about 3 s"

  send unplug small --stop-bits 1 --unplug-after 10 -- --allow-loss
  [[ $(count "$work/unplug.record" whole) == 10 && $(count "$work/unplug.record" cut) == 0 ]] &&
    grep -q "^10 whole, 0 cut, 22 missing" "$work/unplug.check" &&
    ok "pulled out after message 10: the record stops after message 10" ||
    bad "pulled out after message 10: $(head -n1 "$work/unplug.check")"
  ((sent != 0)) && ok "... amidi fails (status $sent)" || bad "... amidi exits 0"
  gone && ok "... and the card is gone" || bad "... the card is still there"

  send leave small --stop-bits 1 --leave-after 10 -- --allow-loss
  grep -q "^10 whole, 0 cut, 22 missing" "$work/leave.check" && gone && ((sent != 0)) &&
    ok "leaving the bus after message 10: the record stops there, amidi fails (status $sent), the card goes" ||
    bad "leaving the bus after message 10: $(head -n1 "$work/leave.check"), amidi status $sent"
}

case $mode in
  pace) pace_cases ;;
  faults) fault_cases ;;
  *) echo "usage: cable_test.sh pace|faults VORLANE CABLE_PROGRAM" >&2; exit 2 ;;
esac
echo "$failures failed"
((failures == 0))
