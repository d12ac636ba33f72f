#!/usr/bin/env bash
# tests/vm/run-in-vm as a test sees it: the command's output comes back byte
# for byte on the stream it was written to, its exit status is the runner's,
# --user, --cwd, --env and --share do what they say, the guest's writes
# outside a share stay in the guest, and a command out of time, a missing
# kernel and a runner stopped by a signal end the machine with their own
# status. Usage: run_in_vm_test.sh RUNNER CACHE
set -u
runner=$1
cache=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
run() { # OPTIONS... -- COMMAND...: the runner's output in out/err, status in $status
  "$runner" --cache "$cache" "$@" > "$work/out" 2> "$work/err"
  status=$?
}
same_text() { # FILE TEXT
  [[ $(cat "$1") == "$2" ]] || { echo "  got: $(cat "$1")"; return 1; }
}

# Bytes a terminal or a text layer would change, on standard output; a line
# on standard error; a write to the read-only root, which the overlay takes.
probe=/usr/vorlane-run-in-vm-probe-$$
run -- sh -c "printf 'a\\000\\377\\r\\n' && echo err >&2 && touch $probe && exit 3"
printf 'a\000\377\r\n' > "$work/expected"
check "exit status 3 comes back" test "$status" -eq 3
check "standard output comes back byte for byte" cmp -s "$work/out" "$work/expected"
check "standard error comes back on its own" same_text "$work/err" err
check "the guest's write to /usr stays in the guest" test ! -e "$probe"

# A plain user in group audio, in a shared folder, with a variable of ours.
shared=$work/shared
mkdir -m 0777 "$shared"
run --user 65534:65534,audio --share "$shared" --cwd "$shared" --env VORLANE_PROBE=42 \
  -- sh -c 'id -u; id -G; pwd; echo "$VORLANE_PROBE"; echo left > for-the-host'
check "--user, --cwd and --env apply (status $status)" \
  same_text "$work/out" "$(printf '65534\n65534 %s\n%s\n42' "$(getent group audio | cut -d: -f3)" "$shared")"
check "a file written in a --share folder is on the host" same_text "$shared/for-the-host" left

run --timeout 5 -- sleep 600
check "a command out of time ends with status 124 (got $status)" test "$status" -eq 124
check "... and says so" grep -q "stopped the virtual machine after 5 s" "$work/err"

run --cache "$work/no-kernel" -- true
check "a missing kernel ends with status 125 (got $status)" test "$status" -eq 125
check "... and names the step that makes it" grep -q "run tests/vm/prepare-kernel" "$work/err"

# A runner stopped by SIGTERM (as CTest stops one out of time) takes its
# machine with it.
"$runner" --cache "$cache" -- sleep 600 > /dev/null 2>&1 &
runner_pid=$!
for _ in $(seq 100); do
  qemu_pid=$(pgrep -P "$runner_pid" qemu-system) && break
  sleep 0.1
done
kill -TERM "$runner_pid"
wait "$runner_pid"
status=$?
check "a runner stopped by SIGTERM exits with 143 (got $status)" test "$status" -eq 143
check "... and its QEMU is gone" test -n "$qemu_pid" -a ! -e "/proc/$qemu_pid"

echo "$failures failed"
[[ $failures -eq 0 ]]
