#!/usr/bin/env python3
"""Times two commands in turn (A B A B ...) and writes the times and the ratio
A / B of each pair as JSON: a drift of the machine's speed during the runs
then weighs on both alike, and the median of the ratios is the figure to read.
Each command's output goes to the null device.

Usage: paired.py PAIRS OUTPUT_JSON -- COMMAND_A... -- COMMAND_B...
"""
import json
import os
import shutil
import statistics
import sys
import time

WARMUP_PAIRS = 3


def run_once(command):
    """Seconds from the start of `command` to its end; it must succeed."""
    actions = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"paired.py: {' '.join(command)} failed")
    return elapsed


def main(arguments):
    pairs, output = int(arguments[0]), arguments[1]
    rest = arguments[2:]
    if rest[:1] != ["--"] or "--" not in rest[1:]:
        sys.exit(__doc__)
    split = rest.index("--", 1)
    command_a, command_b = rest[1:split], rest[split + 1:]
    command_a[0], command_b[0] = shutil.which(command_a[0]), shutil.which(command_b[0])
    for _ in range(WARMUP_PAIRS):
        run_once(command_a)
        run_once(command_b)
    times_a, times_b = [], []
    for _ in range(pairs):
        times_a.append(run_once(command_a))
        times_b.append(run_once(command_b))
    ratios = [a / b for a, b in zip(times_a, times_b)]
    with open(output, "w") as f:
        json.dump({"a": times_a, "b": times_b, "ratios": ratios,
                   "median_ratio": statistics.median(ratios)}, f)


if __name__ == "__main__":
    main(sys.argv[1:])
