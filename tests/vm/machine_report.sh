#!/usr/bin/env bash
# The virtual machine tests' fixture: decides anew whether their machines
# run under KVM or emulation (tests/vm/run-in-vm --decide-again, which probes
# KVM where /dev/kvm is there), keeps that verdict in ACCELERATOR_FILE for
# the build folder, and boots one machine under it to name the kernel the
# guest ran (Debian's current one, which changes without a commit). Prints
# the accelerator, why, and the kernel, and keeps them in REPORT.
# Usage: machine_report.sh RUNNER CACHE ACCELERATOR_FILE REPORT
set -u
runner=$1 cache=$2 accelerator_file=$3 report=$4
kernel=$("$runner" --cache "$cache" --accelerator-file "$accelerator_file" --decide-again --cwd / \
  -- uname -rv 2>"$report.err")
status=$?
{
  cat "$report.err"
  [[ $status -eq 0 ]] && echo "run-in-vm: the guest ran Linux $kernel"
} | tee "$report"
rm -f "$report.err"
exit "$status"
