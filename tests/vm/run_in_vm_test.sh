#!/usr/bin/env bash
# tests/vm/run-in-vm as a test sees it: the command's output comes back byte
# for byte on the stream it was written to, its exit status is the runner's,
# --user, --cwd, --env and --share do what they say, the guest's writes
# outside a share stay in the guest, and a command out of time, a missing
# kernel and a runner stopped by a signal end the machine with their own
# status. Then the choice of accelerator, with a stand-in QEMU that hangs
# under KVM or pretends it works: a KVM that never boots a guest is caught by
# the probe and emulation used, said once, the verdict kept and reused; a
# working KVM is used; no /dev/kvm means emulation without a probe; and
# VORLANE_VM_ACCEL forces either without one.
# Usage: run_in_vm_test.sh RUNNER CACHE ACCELERATOR_FILE
set -u
runner=$1
cache=$2
accelerator_file=$3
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
  "$runner" --cache "$cache" --accelerator-file "$accelerator_file" "$@" > "$work/out" 2> "$work/err"
  status=$?
}
not() { ! "$@"; }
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
"$runner" --cache "$cache" --accelerator-file "$accelerator_file" -- sleep 600 > /dev/null 2>&1 &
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

# The accelerator, with tests/vm/qemu-standin for QEMU and a file for
# /dev/kvm. accel KVM_BEHAVIOUR VERDICT_FILE OPTIONS... -- COMMAND... runs as
# run does; the accelerators QEMU was asked for, one a line, in $work/asked.
touch "$work/kvm"
accel() {
  local behaviour=$1 verdict=$2
  shift 2
  rm -f "$work/asked"
  QEMU_STANDIN_KVM=$behaviour QEMU_STANDIN_ASKED=$work/asked "$runner" --cache "$cache" \
    --qemu "$(dirname "$0")/qemu-standin" --kvm-device "$work/kvm" --probe-seconds 5 \
    --accelerator-file "$verdict" "$@" > "$work/out" 2> "$work/err"
  status=$?
  touch "$work/asked"
}
asked() { same_text "$work/asked" "$1"; }
(
  unset VORLANE_VM_ACCEL
  accel hang "$work/hanging" -- true
  check "a KVM that never boots a guest: the command runs all the same (status $status)" test "$status" -eq 0
  check "... under emulation, after one probe under KVM" asked $'kvm\ntcg'
  check "... and the runner says why, once" \
    same_text "$work/err" "run-in-vm: KVM is there but a guest did not start under it within 5 s: using emulation"
  # The cases that only ask which accelerator QEMU was given boot nothing.
  QEMU_STANDIN_BOOT=no accel hang "$work/hanging" -- true
  check "the verdict is kept: no second probe" asked tcg
  check "... and nothing said of it" not grep -q "using" "$work/err"

  # The stand-in's "KVM" is emulation, which boots slower than KVM.
  accel works "$work/working" --probe-seconds 120 -- true
  check "a working KVM is used (status $status)" asked $'kvm\nkvm'
  check "... and said" grep -q "a guest started under KVM within 120 s: using KVM" "$work/err"

  QEMU_STANDIN_BOOT=no accel hang "$work/no-device" --kvm-device "$work/no-kvm" -- true
  check "no /dev/kvm: emulation without a probe" asked tcg
  check "... and said" grep -q "no $work/no-kvm: using emulation" "$work/err"

  VORLANE_VM_ACCEL=tcg QEMU_STANDIN_BOOT=no accel hang "$work/forced" -- true
  check "VORLANE_VM_ACCEL=tcg: emulation without a probe" asked tcg
  VORLANE_VM_ACCEL=kvm accel hang "$work/forced" --timeout 5 -- true
  check "VORLANE_VM_ACCEL=kvm: KVM without a probe, even one that hangs (status $status)" \
    test "$status" -eq 124
  check "... asked for KVM once" asked kvm
  check "... and no verdict kept for a forced choice" test ! -s "$work/forced"
  VORLANE_VM_ACCEL=xen accel hang "$work/forced" -- true
  check "VORLANE_VM_ACCEL=xen is refused (status $status)" test "$status" -eq 125
  check "... naming what it takes" grep -q "VORLANE_VM_ACCEL takes kvm or tcg, not 'xen'" "$work/err"
  exit "$failures"
)
failures=$?

echo "$failures failed"
[[ $failures -eq 0 ]]
