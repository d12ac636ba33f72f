#!/bin/sh
# Runs as root in the test virtual machine: the ALSA sequencer is there with
# its dummy client and the virtual MIDI card's clients, and /dev/snd/seq is
# open to root and to group audio but not to a user outside it, as on Debian.
set -u
failures=0
check() { # WHAT COMMAND...
  what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
as_user() { # GROUP_OPTION COMMAND...: as nobody, with the groups given
  groups=$1
  shift
  setpriv --reuid=65534 --regid=65534 "$groups" -- "$@"
}
lists_clients() { # FILE
  grep -q "'Midi Through'" "$1" && grep -q "'Virtual Raw MIDI 0-0'" "$1"
}
listing=$(mktemp)
errors=$(mktemp)

check "/dev/snd/seq belongs to group audio, mode 0660" \
  test "$(stat -c '%G %a' /dev/snd/seq)" = "audio 660"
aconnect -l > "$listing" 2> "$errors"
check "root lists the dummy client and the virtual card's clients" lists_clients "$listing"
as_user --clear-groups aconnect -l > "$listing" 2> "$errors"
check "a user outside group audio is refused: $(head -n1 "$errors")" \
  grep -q "Permission denied" "$errors"
as_user --groups=audio aconnect -l > "$listing" 2> "$errors"
check "a user in group audio lists the clients" lists_clients "$listing"

[ "$failures" -eq 0 ]
