#!/usr/bin/env bash
# Starts or stops the JACK server the sender's tests send through: Debian's
# jackd2 with its dummy driver (no sound card), without realtime scheduling,
# under a server name of its own so that parallel runs never meet.
# Usage: jack_server.sh start|stop NAME STATE_DIR RATE PERIOD [realtime]
# With "realtime", where this user may schedule in real time (root, as CI
# runs), the server and its clients run so, as a JACK user's would: a run of
# minutes beside a loaded machine's other tests then keeps its cycles.
set -euo pipefail
action=$1
name=$2
state=$3
rate=$4
period=$5
scheduling=--no-realtime
if [[ ${6:-} == realtime ]] && chrt -f 1 true 2>/dev/null; then
  scheduling=--realtime
fi
pidfile=$state/jackd-$name.pid
log=$state/jackd-$name.log

# Ends the server gently, waiting up to 5 s. Returns 1 if it would not end.
end_gently() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# Starts the server detached, with no tie to CTest's output pipes, so that
# CTest does not wait for it to end.
launch() {
  setsid jackd "$scheduling" --sync --timeout 10000 -n "$name" -d dummy -r "$rate" -p "$period" \
    </dev/null >"$log" 2>&1 &
  echo $! >"$pidfile"
}

# Takes over the registry entry a server of this name left when it did not
# end gently (JACK keeps eight at most on a machine, for good): a server of
# the same name takes the entry over, and frees it when it ends gently.
free_entry() {
  local pid
  launch
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  for _ in $(seq 50); do
    [[ $(JACK_DEFAULT_SERVER=$name jack_wait -c -s "$name" 2>/dev/null) == running ]] && break
    sleep 0.1
  done
  end_gently "$pid" || kill -9 "$pid" 2>/dev/null || true
}

stop_server() {
  [[ -f $pidfile ]] || return 0
  local pid
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  if ! kill -0 "$pid" 2>/dev/null; then
    # Ended already, killed by a test: its entry is left behind.
    free_entry
    return 0
  fi
  end_gently "$pid" && return 0
  # A server stuck on a dead client does not end: killed, and gone before
  # another of its name may start.
  kill -9 "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  free_entry
}

case $action in
  start)
    stop_server  # one left over by an interrupted run
    mkdir -p "$state"
    launch
    for _ in $(seq 100); do
      if [[ $(JACK_DEFAULT_SERVER=$name jack_wait -c -s "$name" 2>/dev/null) == running ]]; then
        echo "JACK server $name runs (dummy driver, $period frames at $rate Hz, ${scheduling#--})"
        exit 0
      fi
      sleep 0.1
    done
    echo "JACK server $name did not start:"
    cat "$log"
    if grep -q "Too many servers already active" "$log"; then
      echo "JACK's registry of servers (/dev/shm/jack-shm-registry) is full of servers that" \
        "were killed: with no JACK server running, delete that file and start again."
    fi
    stop_server
    exit 1
    ;;
  stop)
    stop_server
    echo "JACK server $name stopped"
    ;;
  *)
    echo "usage: $0 start|stop NAME STATE_DIR RATE PERIOD [realtime]" >&2
    exit 2
    ;;
esac
