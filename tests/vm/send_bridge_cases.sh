#!/usr/bin/env bash
# The cases of tests/vm/send_bridge_test.sh, run by tests/vm/with-cable with
# the cable plugged in (its CABLE_* variables set), as root in the guest.
# Usage: send_bridge_cases.sh VORLANE_SEND FIRMWARE.syx
set -u
send=$1
firmware=$2
work=$(dirname "$firmware")
failures=0
ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; failures=$((failures + 1)); }
show() { sed 's/^/  /' "$@"; }
# No D-Bus device reservation: the guest has no session bus for jackd.
export JACK_NO_AUDIO_RESERVATION=1
daemons=()
stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null; done
  daemons=()
}
trap stop_daemons EXIT

# Waits up to 30 s for COMMAND's output to hold a line matching PATTERN.
await() { # PATTERN COMMAND...
  local pattern=$1 started=$SECONDS
  shift
  until "$@" 2>/dev/null | grep -q -- "$pattern"; do
    ((SECONDS - started < 30)) || return 1
    sleep 0.2
  done
}

# jackd on the dummy card (card 7: tests/vm/prepare-kernel) with a MIDI driver.
start_jackd() { # seq|raw
  jackd --no-realtime -d alsa -d hw:7 -r 48000 -p 1024 -n 2 -P -X "$1" >"$work/jackd-$1.log" 2>&1 &
  daemons+=($!)
  await "midi_playback" jack_lsp || { bad "jackd -X $1 did not start"; show "$work/jackd-$1.log"; }
}

# Sends the firmware with OPTIONS; leaves NAME.out, NAME.err and the status in $sent.
run() { # NAME OPTIONS...
  local name=$1
  shift
  "$@" "$firmware" >"$work/$name.out" 2>"$work/$name.err"
  sent=$?
}

# The --list line of the port whose name holds TEXT, and its number.
list_line() { "$send" --list | grep -F -- "$1" | head -n1; }
number_of() { list_line "$1" | cut -d: -f1; }

sent_whole() { # NAME WHAT
  ((sent == 0)) && grep -q "^Sent 20 blocks in 22 messages in " "$work/$1.out" && [[ ! -s $work/$1.err ]]
}

# --- jackd -X seq with a2jmidid beside it
start_jackd seq
a2jmidid -e >"$work/a2jmidid.log" 2>&1 &
daemons+=($!)
await "a2j:$CABLE_CLIENT_NAME" jack_lsp || { bad "a2jmidid did not bridge the cable"; show "$work/a2jmidid.log"; }
card=$(number_of "$CABLE_PORT_NAME $CABLE_SEQ_PORT (ALSA)")
await "alsa_pcm:${CABLE_CLIENT_NAME// /-}/midi_capture_1" jack_lsp -A ||
  bad "jackd -X seq did not bridge the cable"
a2j_port=$(jack_lsp | grep -F "a2j:$CABLE_CLIENT_NAME [" | grep -F "(playback)" | head -n1)
jackd_port=$(jack_lsp -A | grep -B1 -F "alsa_pcm:${CABLE_CLIENT_NAME// /-}/midi_capture_1" | head -n1)
a2j_line=$(list_line "$a2j_port")
jackd_line=$(list_line "$jackd_port (Jack)")
[[ $a2j_line == *" (Jack), a2jmidid's bridge to $card: no firmware goes through it; use $card" ]] &&
  [[ $jackd_line == *" (Jack), jackd's bridge to $card: a firmware goes through, watched at the card" ]] &&
  ok "--list marks a2jmidid's and jackd's entries for the cable, which is $card" ||
  { bad "--list under a2jmidid and jackd -X seq"; "$send" --list | show; }

run a2j "$send" --port "$(number_of "$a2j_port")"
expected="Error: MIDI output port \"$a2j_port\" is a2jmidid's bridge to \"$CABLE_CLIENT_NAME:$CABLE_PORT_NAME $CABLE_SEQ_PORT\", which a firmware cannot go through: a2jmidid passes on no MIDI message longer than 16 bytes, and a firmware's blocks go in messages of 520. Send to that port itself instead (--port $card)."
((sent == 1)) && [[ $(cat "$work/a2j.err") == "$expected" ]] && ! grep -q "^Sent" "$work/a2j.out" &&
  ok "a2jmidid's entry: refused before the first message, status 1, the card's own port offered" ||
  { bad "a2jmidid's entry: status $sent"; show "$work"/a2j.{out,err}; }

run card_held "$send" --port "$CABLE_SEQ_PORT"
((sent == 0)) && grep -q "^Sent 20 blocks in 22 messages in " "$work/card_held.out" &&
  grep -q "^Through:   the card's sequencer port, as jack_midi (client [0-9]*) and a2jmidid (client [0-9]*) are connected to it" \
    "$work/card_held.out" &&
  took=$(sed -n 's/^Sent 20 blocks in 22 messages in \([0-9.]*\) s\.$/\1/p' "$work/card_held.out") &&
  awk -v t="${took:-0}" 'BEGIN { exit !(t >= 5.8 + 2.8) }' &&
  ok "the card's own port, which jackd and a2jmidid hold: Sent through the sequencer, watched at the card, through a 3 s stall ($took s)" ||
  { bad "the card's own port under jackd and a2jmidid: status $sent"; show "$work"/card_held.{out,err}; }
run jackd_seq "$send" --port "$(number_of "$jackd_port (Jack)")"
sent_whole jackd_seq &&
  grep -q "^Through:   jackd's bridge to the card's raw MIDI device hw:$CABLE_CARD,0,0, " "$work/jackd_seq.out" &&
  ok "jackd -X seq's entry: Sent, watched at the card, status 0" ||
  { bad "jackd -X seq's entry: status $sent"; show "$work"/jackd_seq.{out,err}; }

stop_daemons

# --- jackd -X raw
start_jackd raw
# Its ports come one by one, the cable's last.
await "^ *out-hw-$CABLE_CARD-0-0-" jack_lsp -A || bad "jackd -X raw did not bridge the cable"
raw_port=$(jack_lsp -A | grep -B1 "^ *out-hw-$CABLE_CARD-0-0-" | head -n1)
run jackd_raw "$send" --port "$(number_of "$raw_port (Jack)")"
grep -q "is jackd's bridge to .*which a firmware cannot go through: jackd's raw MIDI driver (jackd -X raw) passes on nothing" \
  "$work/jackd_raw.err" && ((sent == 1)) && ! grep -q "^Sent" "$work/jackd_raw.out" &&
  ok "jackd -X raw's entry: refused before the first message, status 1" ||
  { bad "jackd -X raw's entry: status $sent"; show "$work"/jackd_raw.{out,err}; }
run raw_held "$send" --port "$CABLE_SEQ_PORT"
grep -q "is in use by jackd (process [0-9]*), which has its raw MIDI device hw:$CABLE_CARD,0,0 open (jackd -X raw, its raw MIDI driver): start jackd with -X seq in its place, or stop it, then try again\.$" \
  "$work/raw_held.err" && ((sent == 1)) &&
  ok "the card's own port, held by jackd -X raw: jackd named, with the cure, status 1" ||
  { bad "the card's own port under jackd -X raw: status $sent"; show "$work"/raw_held.{out,err}; }
stop_daemons

# --- PipeWire with WirePlumber, on a session bus of its own. WirePlumber's
# Bluetooth monitor asks logind for the seat, and WirePlumber ends when it
# cannot (the guest runs no logind): that check is turned off.
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
echo 'bluez_monitor.properties["with-logind"] = false' \
  >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/60-no-logind.lua"
dbus-run-session -- bash -c '
  pipewire >"$0/pipewire.log" 2>&1 & pipewire=$!
  sleep 1
  wireplumber >"$0/wireplumber.log" 2>&1 & wireplumber=$!
  started=$SECONDS
  until pw-jack jack_lsp -A 2>/dev/null | grep -q "alsa:seq:default:client_${CABLE_SEQ_PORT%:*}:playback_"; do
    ((SECONDS - started < 30)) || break
    sleep 0.2
  done
  pw-jack jack_lsp -A >"$0/pipewire-ports" 2>&1
  pw_port=$(grep -B1 "alsa:seq:default:client_${CABLE_SEQ_PORT%:*}:playback_" "$0/pipewire-ports" | head -n1)
  number=$(pw-jack "$1" --list | grep -F -- "$pw_port (Jack)" | cut -d: -f1)
  pw-jack "$1" --port "${number:-none}" "$2" >"$0/pipewire.out" 2>"$0/pipewire.err"; echo $? >"$0/pipewire.status"
  pw-jack "$1" --list >"$0/pipewire.list"
  "$1" --port "$CABLE_SEQ_PORT" "$2" >"$0/pw_card.out" 2>"$0/pw_card.err"; echo $? >"$0/pw_card.status"
  kill $wireplumber $pipewire; wait' "$work" "$send" "$firmware"
sent=$(cat "$work/pipewire.status" 2>/dev/null)
sent_whole pipewire &&
  grep -q "^Through:   PipeWire's bridge to the card's raw MIDI device hw:$CABLE_CARD,0,0, " "$work/pipewire.out" &&
  grep -q "(Jack), PipeWire's bridge to $card: a firmware goes through, watched at the card$" "$work/pipewire.list" &&
  ok "PipeWire's Midi-Bridge entry: marked in --list, Sent, watched at the card, status 0" ||
  { bad "PipeWire's Midi-Bridge entry: status $sent"; show "$work"/pipewire.{out,err,list} "$work/pipewire-ports" "$work/wireplumber.log"; }
sent=$(cat "$work/pw_card.status" 2>/dev/null)
((sent == 0)) && grep -q "^Sent 20 blocks in 22 messages in " "$work/pw_card.out" && ok "the card's own port while PipeWire runs: Sent, status 0" ||
  { bad "the card's own port while PipeWire runs: status $sent"; show "$work"/pw_card.{out,err}; }

echo "$failures failed"
((failures == 0))
