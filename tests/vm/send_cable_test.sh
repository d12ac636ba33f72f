#!/usr/bin/env bash
# Runs as root in the test virtual machine: vorlane-send on the USB MIDI
# cable model (tests/vm/with-cable), whose sequencer port it sends to through
# the card's raw MIDI device. What left the cable's wire is checked against
# the .syx file (tests/vm/cable-check), and the run's report and exit status
# against what happened. Prints each case's figures.
# Usage: send_cable_test.sh pace|stalls|faults|wait|faults+wait VORLANE VORLANE_SEND CABLE_PROGRAM [DEVICE_PROGRAM]
#   pace    the default gap at 1 and 2 stop bits (the exact bytes, no message
#           sooner than the pace allows, the time against the estimate);
#           --gap 0 at 2 stop bits, 40 blocks (42 messages, five times the
#           card's buffer and the cable's FIFO): every message whole
#   stalls  a 3 s stall after message 5 (whole, a stall longer), one past
#           the stall limit (an error naming the message), Ctrl-C during a
#           stall (stops within a second, status 130)
#   faults  pulled out after message 10 ("went away"); the raw device held
#           by amidi ("in use by amidi"), or for a program connected to the
#           card's port (sent through that port, watched at the card)
#   wait    --wait for a cable plugged in 5 s after vorlane-send starts (the
#           whole firmware); for one that flickers (its port gone again
#           before it settled: told, and the cable plugged in again to stay
#           gets the whole firmware) and one that stays past the settle, then
#           goes (told as an incomplete firmware); beside a cable of another
#           name (never used); the port watch's descriptor of the sequencer
#           hung up by gdb (the wait goes on without spinning and sends the
#           whole firmware to the cable plugged in later). With DEVICE_PROGRAM (the test build's
#           vorlane_test_device, a JACK MIDI port that prints what it
#           receives), JACK beside the sequencer: a server that starts 2 s
#           into the wait, and one that restarts during it, each then
#           carrying the whole firmware to the device's port; and a server
#           killed (kill -9) during the wait: the wait goes on without
#           spinning and sends the whole firmware to the cable plugged in
#           later
#   faults+wait  both in one machine
# STOP_LIMIT_SECONDS (default 1) bounds the time from Ctrl-C to the end of
# vorlane-send; a sanitizer build, whose leak check runs as it ends, gives more.
set -u
stop_limit=${STOP_LIMIT_SECONDS:-1}
mode=$1
vorlane=$2
send=$3
export VORLANE_USB_MIDI_CABLE=$4
device_program=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
with_cable=$here/with-cable
check=$here/cable-check
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; failures=$((failures + 1)); }
show() { sed 's/^/  /' "$@"; }

incomplete="The device now holds an incomplete firmware: send the whole file again."

source "$here/cable-firmware.sh"

# Sends NAME.hex.syx through a cable with CABLE_OPTIONS by vorlane-send with
# SEND_OPTIONS, to the cable's sequencer port as --list shows it. Leaves
# NAME.out, NAME.err, NAME.record and NAME.check; the statuses in $sent and
# $checked.
send() { # NAME CABLE_OPTIONS... -- SEND_OPTIONS... -- CHECK_OPTIONS...
  local name=$1
  shift
  local cable_options=() send_options=()
  while [[ $1 != -- ]]; do cable_options+=("$1"); shift; done
  shift
  while [[ $1 != -- ]]; do send_options+=("$1"); shift; done
  shift
  (cd "$work" && "$with_cable" "${cable_options[@]}" --record "$name.record" -- \
    sh -c '"$0" --port "$CABLE_SEQ_PORT" "$@"' "$send" "${send_options[@]}" "$name.hex.syx" \
    >"$name.out" 2>"$name.err")
  sent=$?
  "$check" "$@" "$work/$name.record" "$work/$name.hex.syx" >"$work/$name.check" 2>&1
  checked=$?
}

# Whether the report named the cable's card port and the run printed nothing else on error.
on_card_port() { # NAME
  grep -q "^Port:      [0-9]*: vorlane test cable:vorlane test cable MIDI 1 [0-9]*:0 (ALSA)$" \
    "$work/$1.out"
}

# The pace from the record: no message began on the wire sooner after the
# first than the spacings of those before it (their time at 11 bits a byte
# plus the gap), less ALLOWANCE_MS for the first message's own delay on its
# way (USB, the cable's FIFO). Prints the least margin and the run's time
# on the wire against that floor plus the last message's time, and
# against the time vorlane-send announced.
pace_check() { # NAME GAP_MS ALLOWANCE_MS
  # Debian's Python by its path: a shim first on PATH starts slowly in the guest.
  /usr/bin/python3 - "$work/$1.record" "$work/$1.out" "$2" "$3" <<'EOF'
import re, sys
record, report, gap, allowance = sys.argv[1], sys.argv[2], int(sys.argv[3]) / 1e3, int(sys.argv[4]) / 1e3
BYTE_SECONDS = 11 / 31250  # the pace: 11 bits a byte at 31250 baud
starts, ends, lengths = [], [], []
for line in open(record):
    words = line.split()
    if words and words[0] == "whole":
        starts.append(float(words[1])); ends.append(float(words[2])); lengths.append(int(words[3]))
floor, margins = 0.0, []
for k in range(1, len(starts)):
    floor += lengths[k - 1] * BYTE_SECONDS + gap
    margins.append(starts[k] - starts[0] - floor)
whole = floor + lengths[-1] * BYTE_SECONDS
took = ends[-1] - starts[0]
text = open(report).read()
announced = re.search(r"Transfer:  (?:(\d+) min )?([\d.]+) s", text)
announced = int(announced.group(1) or 0) * 60 + float(announced.group(2))
print(f"  pace: least margin over the floor {min(margins) * 1e3:.1f} ms (allowance "
      f"{allowance * 1e3:.0f} ms); first F0 to last F7 {took:.3f} s, floor {whole:.3f} s, "
      f"ratio {took / whole:.4f}; announced {announced:.1f} s")
sys.exit(0 if min(margins) >= -allowance else 1)
EOF
}

pace_cases() {
  firmware small 30
  firmware large 40
  local stop_bits
  for stop_bits in 1 2; do
    cp "$work/small.hex.syx" "$work/stop$stop_bits.hex.syx"
    send "stop$stop_bits" --stop-bits "$stop_bits" -- -- --each
    ((sent == 0)) && on_card_port "stop$stop_bits" && [[ ! -s $work/stop$stop_bits.err ]] &&
      grep -q "^Sent 30 blocks in 32 messages in " "$work/stop$stop_bits.out" &&
      ok "$stop_bits stop bit(s), default gap: Sent, status 0, to the card's port" ||
      { bad "$stop_bits stop bit(s), default gap: status $sent"; show "$work/stop$stop_bits".{out,err}; }
    ((checked == 0)) && ok "... the exact bytes of the .syx left the wire" ||
      { bad "... not the .syx's bytes"; show "$work/stop$stop_bits.check"; }
    pace_check "stop$stop_bits" 100 100 && ok "... no message sooner than the pace allows" ||
      bad "... a message went out sooner than the pace allows"
  done

  cp "$work/large.hex.syx" "$work/gap0.hex.syx"
  send gap0 --stop-bits 2 -- --gap 0 -- --each
  ((sent == 0)) && grep -q "^Sent 40 blocks in 42 messages in " "$work/gap0.out" &&
    ok "--gap 0, 2 stop bits, 40 blocks: Sent, status 0" ||
    { bad "--gap 0, 2 stop bits: status $sent"; show "$work/gap0".{out,err}; }
  ((checked == 0)) && ok "... every one of the 42 messages left the wire whole" ||
    { bad "... not every message whole"; head -n1 "$work/gap0.check"; }
  pace_check gap0 0 100 || bad "... a message went out sooner than the pace allows"
}

# Copies of a firmware of 30 blocks, one for each run NAME.
firmwares() { # NAME...
  firmware fw 30
  local name
  for name in "$@"; do cp "$work/fw.hex.syx" "$work/$name.hex.syx"; done
}

stall_cases() {
  firmwares stall limit ctrlc

  # The cable takes nothing for 3 s after message 5: the host's buffer holds
  # message 6 meanwhile, and the run waits for it, a stall longer.
  send stall --stop-bits 1 --stall-after 5 --stall-seconds 3 -- -- --each
  ((sent == 0 && checked == 0)) && grep -q "^Sent " "$work/stall.out" &&
    ok "a 3 s stall after message 5: Sent, and every message left the wire whole" ||
    { bad "a 3 s stall after message 5: status $sent, cable-check status $checked"; show "$work/stall".{err,check}; }
  pace_check stall 100 100 >"$work/stall.pace"
  show "$work/stall.pace"
  local longer after
  longer=$(awk '/pace:/ { for (i = 1; i <= NF; i++) if ($i == "F7") took = $(i + 1); else if ($i == "floor") floor = $(i + 1) }
    END { printf "%.3f", took - floor }' "$work/stall.pace")
  awk -v d="$longer" 'BEGIN { exit !(d >= 2.8) }' &&
    ok "... the run took $longer s longer than the pace's floor" ||
    bad "... the run took $longer s longer than the pace's floor, less than the stall"
  # The message after the stalled one waits for the stalled one's bytes
  # still in the cable's USB transfers to cross the wire, then the gap: it
  # begins no sooner than the stalled one's wire time (183.0 ms at 11 bits a
  # byte) and the gap after the stalled one began on the wire, which is
  # when the cable took data again and no later than when it left the host's
  # buffer (taking the gap only after that would leave 140 ms); and not
  # much later: the run goes on once the cable takes data again.
  after=$(awk '$1 == "whole" && ++n == 6 { start = $2 } $1 == "whole" && n == 7 { printf "%.1f", ($2 - start) * 1e3 }' \
    "$work/stall.record")
  awk -v ms="${after:-0}" 'BEGIN { exit !(ms >= 283.0 - 5 && ms < 2000) }' &&
    ok "... message 7 began ${after} ms after the stalled message 6 began on the wire" ||
    { bad "... message 7 began ${after:-?} ms after the stalled message 6 began on the wire"; grep "^message [67]:" "$work/stall.check"; }

  # A stall past the limit (10 s): the transfer fails naming message 6.
  send limit --stop-bits 1 --stall-after 5 --stall-seconds 13 -- -- --allow-loss
  local expected="Error: the port did not take message 6 of 32 (its device took nothing for 10 s). $incomplete"
  ((sent == 1)) && [[ $(cat "$work/limit.err") == "$expected" ]] && ! grep -q "^Sent" "$work/limit.out" &&
    ok "a 13 s stall after message 5: the 10 s limit names message 6, status 1" ||
    { bad "a 13 s stall: status $sent"; show "$work/limit".{out,err}; }
  grep -q "^5 whole, " "$work/limit.check" && ok "... messages 1 to 5 whole: $(head -n1 "$work/limit.check")" ||
    { bad "... messages 1 to 5 not whole"; show "$work/limit.check"; }

  # Ctrl-C while the cable stalls (10 s after message 5): the run stops at
  # once, between messages, what the host's buffer holds thrown away.
  (cd "$work" && "$with_cable" --stop-bits 1 --stall-after 5 --stall-seconds 10 --record ctrlc.record -- \
    bash -c '
      "$0" --port "$CABLE_SEQ_PORT" ctrlc.hex.syx >ctrlc.out 2>ctrlc.err & sender=$!
      sleep 4
      asked=$EPOCHREALTIME; kill -INT "$sender"; wait "$sender"; status=$?; ended=$EPOCHREALTIME
      echo "$status $asked $ended" >ctrlc.status' "$send" >ctrlc.log 2>&1)
  local status asked ended took
  read -r status asked ended <"$work/ctrlc.status"
  took=$(awk -v a="$asked" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')
  [[ $status == 130 && $(cat "$work/ctrlc.err") == "Stopped after message 5 of 32. $incomplete" ]] &&
    awk -v t="$took" -v limit="$stop_limit" 'BEGIN { exit !(t < limit) }' &&
    ok "Ctrl-C during a stall: stopped after message 5 in $took s, status 130" ||
    { bad "Ctrl-C during a stall: status $status after $took s"; show "$work/ctrlc".{log,out,err}; }
}

fault_cases() {
  firmwares unplug busy

  # Pulled out after message 10: the card goes, "went away", never Sent.
  send unplug --stop-bits 1 --unplug-after 10 -- -- --allow-loss
  local port k
  port=$(sed -n 's/^Port:      [0-9]*: \(.*\) (ALSA)$/\1/p' "$work/unplug.out")
  k=$(sed -n 's/.* went away after message \([0-9]*\) of 32\..*/\1/p' "$work/unplug.err")
  ((sent == 1)) && [[ -n $k ]] && ((k >= 10 && k < 32)) &&
    [[ $(cat "$work/unplug.err") == "Error: the MIDI port \"$port\" went away after message $k of 32. The device now holds an incomplete firmware: reconnect it and send the whole file again." ]] &&
    ! grep -q "Sent" "$work/unplug.out" &&
    ok "pulled out after message 10: went away after message $k, status 1, never Sent" ||
    { bad "pulled out after message 10: status $sent"; show "$work/unplug".{out,err}; }
  grep -q "^10 whole, 0 cut, " "$work/unplug.check" && ok "... messages 1 to 10 whole on the wire" ||
    { bad "... the wire: $(head -n1 "$work/unplug.check")"; }

  # The raw device held by another program: amidi (sending a message
  # slowly), named as the holder; or a program connected to the card's
  # sequencer port (the kernel's bridge then holds the device for it), when
  # the firmware goes through the card's port, watched at the card.
  printf '\xf0\x7e\xf7\xf0\x7e\xf7' >"$work/hold.syx"
  (cd "$work" && "$with_cable" --stop-bits 1 --record busy.record -- bash -c '
    amidi -p "$CABLE_RAW_DEVICE" -s hold.syx -i 20000 & holder=$!
    sleep 1
    "$0" --port "$CABLE_SEQ_PORT" busy.hex.syx >amidi.out 2>amidi.err; echo $? >amidi.status
    echo "$holder" >amidi.pid
    kill "$holder"; wait "$holder"
    aconnect 14:0 "$CABLE_SEQ_PORT"
    "$0" --port "$CABLE_SEQ_PORT" busy.hex.syx >connected.out 2>connected.err; echo $? >connected.status
    aconnect -d 14:0 "$CABLE_SEQ_PORT"' "$send" >busy.log 2>&1)
  port=$(sed -n 's/^Port:      [0-9]*: \(.*\) (ALSA)$/\1/p' "$work/amidi.out")
  local raw_device
  raw_device=$(sed -n 's/.*which has its raw MIDI device \(hw:[0-9,]*\) open.*/\1/p' "$work/amidi.err")
  [[ $(cat "$work/amidi.status" 2>/dev/null) == 1 && -n $port &&
    $(cat "$work/amidi.err") == "Error: MIDI output port \"$port\" is in use by amidi (process $(cat "$work/amidi.pid")), which has its raw MIDI device $raw_device open: close it and try again." ]] &&
    ok "the raw device held by amidi: amidi named, with its process, status 1" ||
    { bad "the raw device held by amidi"; show "$work/busy.log" "$work"/amidi.{out,err}; }
  [[ $(cat "$work/connected.status" 2>/dev/null) == 0 ]] &&
    grep -q "^Sent 30 blocks in 32 messages in " "$work/connected.out" &&
    grep -q "^Through:   the card's sequencer port, as Midi Through (client 14) is connected to it and the kernel holds its raw MIDI device hw:[0-9]*,0,0 for them" "$work/connected.out" &&
    ok "the raw device held for a program connected to the card's port: Sent through the card's port, watched at the card" ||
    { bad "the raw device held for a program connected to the card's port"; show "$work/busy.log" "$work"/connected.{out,err}; }
  "$check" --allow-loss "$work/busy.record" "$work/busy.hex.syx" >"$work/busy.check" 2>&1
  grep -q "^32 whole, 0 cut, 0 missing" "$work/busy.check" &&
    ok "... the firmware left the wire whole, once: $(head -n1 "$work/busy.check")" ||
    { bad "... the wire: $(head -n1 "$work/busy.check")"; }
}

# Runs vorlane-send --port "vorlane test cable" --wait=SECONDS on NAME.hex.syx
# through with-cable with CABLE_OPTIONS (the cable plugged in later); leaves
# NAME.out, NAME.err and NAME.record, the status in $sent and the seconds it
# ran in $took.
send_waiting() { # NAME SECONDS CABLE_OPTIONS...
  local name=$1 seconds=$2 started=$EPOCHREALTIME
  shift 2
  (cd "$work" && "$with_cable" "$@" --record "$name.record" -- \
    "$send" --port "vorlane test cable" --wait="$seconds" "$name.hex.syx" >"$name.out" 2>"$name.err")
  sent=$?
  took=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
}

wait_cases() {
  firmware wait 10
  local name
  for name in flicker stay other; do cp "$work/wait.hex.syx" "$work/$name.hex.syx"; done
  local waiting="Waiting for a MIDI port matching \"vorlane test cable\" (put the device into its bootloader; Ctrl-C stops)..."
  local none="Error: no MIDI output port matching \"vorlane test cable\" appeared within 8 s. Nothing was sent."
  local port_pattern="vorlane test cable:vorlane test cable MIDI 1 [0-9]*:0"

  # Plugged in 5 s after vorlane-send began to wait: the whole firmware.
  send_waiting wait 60 --stop-bits 2 --plug-in-after 5
  "$check" --each "$work/wait.record" "$work/wait.hex.syx" >"$work/wait.check" 2>&1
  checked=$?
  ((sent == 0 && checked == 0)) && on_card_port wait && [[ $(cat "$work/wait.err") == "$waiting" ]] &&
    grep -q "^Sent 10 blocks in 12 messages in " "$work/wait.out" &&
    ok "--wait, the cable plugged in 5 s later: waited, then Sent, every message whole on the wire" ||
    { bad "--wait, the cable plugged in 5 s later: status $sent, cable-check status $checked"; show "$work/wait".{out,err,check}; }

  # A cable that flickers: plugged in, pulled out within the half second's
  # settle, plugged in again 1 s after its card went, to stay. Under
  # emulation the guest's kernel may take longer than the settle to take
  # the card away, so vorlane-send is held stopped from a burst of 10 ms
  # after it listed the port until the port's exit (with-cable
  # --hold-command): it never runs half a second with the port listed. It
  # must tell the port went away before it settled, use nothing of the
  # first cable, and send the whole firmware to the second.
  send_waiting flicker 60 --stop-bits 1 --plug-in-after 1 --leave-after-seconds 0 --hold-command \
    --plug-in-again-after 1
  "$check" --each "$work/flicker.record" "$work/flicker.hex.syx" >"$work/flicker.check" 2>&1
  checked=$?
  local went="The MIDI port \"$port_pattern\" went away again before it settled; still waiting..."
  ((sent == 0 && checked == 0)) && on_card_port flicker && grep -q "^Sent 10 blocks in 12 messages in " "$work/flicker.out" &&
    [[ $(wc -l <"$work/flicker.err") == 2 && $(sed -n 1p "$work/flicker.err") == "$waiting" ]] &&
    sed -n 2p "$work/flicker.err" | grep -qx "$went" && [[ -f $work/flicker.record.brief ]] &&
    ! grep -q "^whole\|^cut" "$work/flicker.record.brief" &&
    ok "--wait, a cable gone again within the settle, then back to stay: told it went before it settled, nothing sent to it, then Sent, every message whole" ||
    { bad "--wait, a cable gone again within the settle, then back: status $sent, cable-check status $checked"; show "$work/flicker".{out,err,check,record.brief}; }

  # A cable that stays 2 s past its port's announcement, then goes: it
  # settled, and the transfer that began is told as an incomplete firmware
  # (the 12 messages take 3 s at 1 stop bit), nothing on the wire after the
  # message it names but the one on its way, cut.
  send_waiting stay 60 --stop-bits 1 --plug-in-after 1 --leave-after-seconds 2
  local gone="Error: the MIDI port \"$port_pattern\" went away after message \([0-9]*\) of 12\. The device now holds an incomplete firmware: reconnect it and send the whole file again\."
  local k
  k=$(sed -n "2s/^$gone\$/\1/p" "$work/stay.err")
  ((sent == 1)) && [[ -n $k && $(wc -l <"$work/stay.err") == 2 && $(sed -n 1p "$work/stay.err") == "$waiting" ]] &&
    ((k >= 1 && k < 12)) && ! grep -q "^Sent" "$work/stay.out" &&
    (($(grep -c "^whole\|^cut" "$work/stay.record") <= k + 1)) &&
    ok "--wait, a cable that stayed past the settle, then went: settled, went away after message $k, status 1" ||
    { bad "--wait, a cable that stayed past the settle, then went: status $sent"; show "$work/stay".{out,err,record}; }

  # A cable of another name: never used, and the wait ends at its limit.
  send_waiting other 8 --stop-bits 1 --plug-in-after 1 --product "another cable"
  ((sent == 1)) && [[ $(cat "$work/other.err") == "$waiting"$'\n'"$none" && ! -s $work/other.out ]] &&
    ! grep -q "^whole\|^cut" "$work/other.record" &&
    ok "--wait beside a cable of another name: never used, status 1 after $took s" ||
    { bad "--wait beside a cable of another name: status $sent"; show "$work/other".{out,err,record}; }

  hung_up_case
  if [[ -n $device_program ]]; then
    jack_wait_cases
  else
    echo "note: no DEVICE_PROGRAM given (a build without JACK): the JACK cases of --wait are skipped"
  fi
}

# The JACK server of the wait's cases (tests/jack_server.sh: jackd's dummy
# driver, no realtime scheduling).
jack_server_name="vorlane-wait"
jack_device="vorlane-wait-device"
jack() { # start|stop
  bash "$here/../jack_server.sh" "$1" "$jack_server_name" "$work" 48000 1024 >>"$work/jack.log" 2>&1 ||
    { bad "the JACK server did not $1"; show "$work/jack.log"; }
}

# The .syx file's messages, one a line in upper-case hex, as the device
# program prints what it receives.
messages_of() { # FILE
  od -An -v -tx1 "$1" | tr -s ' \n' '\n' |
    awk 'NF { line = line toupper($1) } toupper($1) == "F7" { print line; line = "" }'
}

# Starts vorlane-send --port $jack_device --wait=30 on NAME.hex.syx in the
# background, on the JACK server of the cases; its process in $sender.
start_waiting_on_jack() { # NAME
  (cd "$work" && exec env JACK_DEFAULT_SERVER="$jack_server_name" \
    "$send" --port "$jack_device" --wait=30 "$1.hex.syx" >"$1.out" 2>"$1.err") &
  sender=$!
}

# Starts the device program's port, waits for vorlane-send to end and for
# the device to have printed every message (5 s at most), and ends the
# device; the status in $sent, and in $received whether the device got the
# .syx's messages, each once, in order.
receive_on_jack() { # NAME
  local name=$1 device expected
  JACK_DEFAULT_SERVER=$jack_server_name "$device_program" "$jack_device" in >"$work/$name.device" 2>&1 &
  device=$!
  wait "$sender"
  sent=$?
  expected=$(messages_of "$work/$name.hex.syx" | wc -l)
  for _ in $(seq 50); do
    (($(wc -l <"$work/$name.device") > expected)) && break
    sleep 0.1
  done
  kill -TERM "$device"
  wait "$device"
  received=false
  diff <(messages_of "$work/$name.hex.syx") <(sed 1d "$work/$name.device") >/dev/null && received=true
}

jack_wait_cases() {
  local name
  for name in late restart killed; do cp "$work/wait.hex.syx" "$work/$name.hex.syx"; done
  local waiting="Waiting for a MIDI port matching \"$jack_device\" (put the device into its bootloader; Ctrl-C stops)..."

  # The JACK server starts 2 s into the wait; then the device's port.
  start_waiting_on_jack late
  sleep 2
  jack start
  receive_on_jack late
  ((sent == 0)) && $received && [[ $(cat "$work/late.err") == "$waiting" ]] &&
    grep -q "^Sent 10 blocks in 12 messages in " "$work/late.out" &&
    ok "--wait on JACK beside the sequencer, the server started 2 s later: Sent, the device got every message of the .syx" ||
    { bad "--wait on JACK, the server started 2 s later: status $sent"; show "$work"/late.{out,err,device}; }
  jack stop

  # The server runs as the wait begins, stops, starts again; then the port.
  jack start
  start_waiting_on_jack restart
  sleep 2
  jack stop
  sleep 0.5
  jack start
  receive_on_jack restart
  ((sent == 0)) && $received && [[ $(cat "$work/restart.err") == "$waiting" ]] &&
    grep -q "^Sent 10 blocks in 12 messages in " "$work/restart.out" &&
    ok "--wait on JACK beside the sequencer, the server restarted during the wait: Sent, the device got every message of the .syx" ||
    { bad "--wait on JACK, the server restarted during the wait: status $sent"; show "$work"/restart.{out,err,device}; }

  # The server is killed (kill -9) 2 s into a wait for the cable. The
  # watch had joined it (JACK's threads in vorlane-send), and hears its end
  # through JACK's shutdown callback.
  JACK_DEFAULT_SERVER=$jack_server_name upset_wait killed 10 '
    server=$(cat "jackd-'"$jack_server_name"'.pid")
    kill -KILL "$server"
    while kill -0 "$server" 2>/dev/null; do sleep 0.1; done'
  upset_told killed "the JACK server killed during the wait"
  ((threads > 1)) && ok "... the watch had joined the server: $threads threads before the kill" ||
    bad "... the watch had not joined the JACK server (${threads:-?} threads)"
}

# Runs vorlane-send --port "vorlane test cable" --wait=60 on NAME.hex.syx
# through with-cable, the cable plugged in PLUG_IN seconds in; 2 s in, the
# shell snippet UPSET runs ($sender is vorlane-send's process). Takes
# vorlane-send's processor time over 5 s from 1 s after UPSET (utime and
# stime from /proc/PID/stat). Leaves NAME.out, NAME.err, NAME.log and
# NAME.record; the status in $sent, cable-check's in $checked, vorlane-send's
# threads before UPSET in $threads, and in $share the processor time as a
# percentage of those 5 s (over $seconds, the time they took).
upset_wait() { # NAME PLUG_IN UPSET
  local name=$1 ticks per_second
  (cd "$work" && "$with_cable" --stop-bits 1 --plug-in-after "$2" --record "$name.record" -- bash -c '
      "$0" --port "vorlane test cable" --wait=60 "$1.hex.syx" >"$1.out" 2>"$1.err" & sender=$!
      sleep 2
      threads=$(ls "/proc/$sender/task" | wc -l)
      eval "$2"
      sleep 1
      processor_time() { read -r -a stat <"/proc/$sender/stat"; echo $((stat[13] + stat[14])); }
      before=$(processor_time) from=$EPOCHREALTIME
      sleep 5
      echo "$threads $(($(processor_time) - before)) $(awk -v a="$from" -v b="$EPOCHREALTIME" "BEGIN { print b - a }") $(getconf CLK_TCK)" >"$1.cpu"
      wait "$sender"' "$send" "$name" "$3" >"$work/$name.log" 2>&1)
  sent=$?
  "$check" --each "$work/$name.record" "$work/$name.hex.syx" >"$work/$name.check" 2>&1
  checked=$?
  threads= ticks= seconds= per_second=
  read -r threads ticks seconds per_second <"$work/$name.cpu"
  share=$(awk -v t="${ticks:-0}" -v s="${seconds:-1}" -v hz="${per_second:-100}" 'BEGIN { printf "%.1f", 100 * t / hz / s }')
}

# Whether the upset wait NAME went on to send the whole firmware to the
# cable, having told nothing but the wait, and took a fifth of a processor
# at most after the upset (a watch that spins takes it all).
upset_told() { # NAME WHAT
  local waiting="Waiting for a MIDI port matching \"vorlane test cable\" (put the device into its bootloader; Ctrl-C stops)..."
  ((sent == 0 && checked == 0)) && on_card_port "$1" && [[ $(cat "$work/$1.err") == "$waiting" ]] &&
    grep -q "^Sent 10 blocks in 12 messages in " "$work/$1.out" &&
    ok "--wait, $2: the cable plugged in later got every message whole" ||
    { bad "--wait, $2: status $sent, cable-check status $checked"; show "$work/$1".{log,out,err,check}; }
  awk -v s="$share" 'BEGIN { exit !(s < 20) }' &&
    ok "... $share% of a processor over $seconds s after it" ||
    bad "... $share% of a processor over ${seconds:-?} s after it: the watch spins"
}

# The watch's descriptor of the sequencer hung up: gdb puts in its place a
# TCP socket never connected, which poll reports as hung up (POLLHUP), as a
# descriptor whose other end has gone. The watch must drop it (it hears
# nothing more, and lists the ports on a timer) and neither spin nor miss
# the cable plugged in later. Needs gdb; the watch's descriptor is the one
# of the sequencer open for reading only (a listing's client is open for
# both).
hung_up_case() {
  if ! command -v gdb >/dev/null; then
    echo "note: no gdb: the case of the watch's descriptor hung up is skipped"
    return
  fi
  cp "$work/wait.hex.syx" "$work/hung.hex.syx"
  upset_wait hung 20 '
    for fd in /proc/$sender/fd/*; do
      read -r _ flags < <(grep "^flags:" "/proc/$sender/fdinfo/${fd##*/}")
      [[ $fd -ef /dev/snd/seq ]] && ((8#$flags % 4 == 0)) && watched=${fd##*/}
    done
    gdb -p "$sender" -batch -nx -iex "set debuginfod enabled off" -ex "set \$socket = (int)socket(2, 1, 0)" \
      -ex "print (int)dup2(\$socket, ${watched:-none})" -ex "print (int)close(\$socket)" >hung.gdb 2>&1'
  grep -q "^\$1 = [0-9]" "$work/hung.gdb" ||
    { bad "... gdb did not hang up the watch's descriptor of the sequencer"; show "$work/hung.gdb"; }
  upset_told hung "the watch's descriptor of the sequencer hung up"
}

case $mode in
  pace) pace_cases ;;
  stalls) stall_cases ;;
  faults) fault_cases ;;
  wait) wait_cases ;;
  faults+wait) fault_cases; wait_cases ;;
  *) echo "usage: send_cable_test.sh pace|stalls|faults|wait|faults+wait VORLANE VORLANE_SEND CABLE_PROGRAM" >&2; exit 2 ;;
esac
echo "$failures failed"
((failures == 0))
