#!/usr/bin/env python3
"""Prints bench/run's results as a Markdown table, then the targets and whether each holds.

Reads the TSVs bench/run writes: one of the runs of each tool (input, input
size, tool, hyperfine JSON file, peak RSS in KiB, exit status of the RSS run)
and one of the tools timed in turn (input, tool A, tool B, paired.py's JSON).
"""
import json
import statistics
import sys

REFERENCE = "vorlane -r"
INPUT_NAMES = {
    "full16.hex": "full-size image, 16-byte records",
    "full255.hex": "full-size image, 255-byte records",
    "rewritten.hex": "the image rewritten many times",
    "glued.hex": "records glued, no whitespace",
}
RSS_LIMIT_KIB = 4 * 1024
CAT_RATIO_LIMIT = 1.3
OBJCOPY_RATIO_LIMIT = 15
WC_RATIO_LIMIT = 3


def read_results(path):
    rows = []
    with open(path) as results:
        for line in results:
            name, size, tool, json_path, rss, status = line.rstrip("\n").split("\t")
            with open(json_path) as f:
                times = json.load(f)["results"][0]["times"]
            rows.append({
                "input": name, "size": int(size), "tool": tool, "median": statistics.median(times),
                "rss": int(rss), "status": int(status),
            })
    return rows


def seconds(value):
    return f"{value * 1000:.1f} ms" if value < 1 else f"{value:.2f} s"


def size_text(size):
    return f"{size / 1e6:.0f} MB" if size >= 1e6 else f"{size / 1e3:.0f} KB"


def median_of(rows, name, tool):
    return next(r["median"] for r in rows if r["input"] == name and r["tool"] == tool)


def print_table(rows):
    print(f"| input | tool | median | MB/s of HEX | peak RSS | time / {REFERENCE} | exit |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        reference = median_of(rows, row["input"], REFERENCE)
        label = f"{row['input']} ({size_text(row['size'])}, {INPUT_NAMES[row['input']]})"
        print(f"| {label} | {row['tool']} | {seconds(row['median'])} "
              f"| {row['size'] / row['median'] / 1e6:.0f} | {row['rss'] / 1024:.1f} MiB "
              f"| {row['median'] / reference:.2f} | {row['status']} |")


def verdict(holds):
    return "holds" if holds else "MISSES"


def read_pairs(path):
    """The runs in turn from paired.py: {(input, tool A, tool B): its JSON}."""
    pairs = {}
    with open(path) as listing:
        for line in listing:
            name, tool_a, tool_b, json_path = line.rstrip("\n").split("\t")
            with open(json_path) as f:
                pairs[(name, tool_a, tool_b)] = json.load(f)
    return pairs


def paired_ratio(pairs, name, tool_a, tool_b):
    """The median over the runs in turn of A's time / B's time."""
    return pairs[(name, tool_a, tool_b)]["median_ratio"]


def pair_count(pairs, name, tool_a, tool_b):
    return len(pairs[(name, tool_a, tool_b)]["ratios"])


def print_targets(rows, pairs):
    print()
    print("Targets:")
    speedup = paired_ratio(pairs, "rewritten.hex", "objcopy", REFERENCE)
    print(f"- rewritten.hex: objcopy / vorlane -r = {speedup:.1f} (at least "
          f"{OBJCOPY_RATIO_LIMIT}; median of "
          f"{pair_count(pairs, 'rewritten.hex', 'objcopy', REFERENCE)} runs in turn): "
          f"{verdict(speedup >= OBJCOPY_RATIO_LIMIT)}")
    slowdown = median_of(rows, "rewritten.hex", REFERENCE) / median_of(rows, "rewritten.hex", "wc -l")
    print(f"- rewritten.hex: vorlane -r / wc -l = {slowdown:.1f} (at most {WC_RATIO_LIMIT}): "
          f"{verdict(slowdown <= WC_RATIO_LIMIT)}")
    # On a file of a firmware's size the time is mostly the start of a
    # process: the floor is reading the file, cat's time.
    slowdown = paired_ratio(pairs, "full16.hex", REFERENCE, "cat")
    print(f"- full16.hex: vorlane -r / cat = {slowdown:.2f} (at most {CAT_RATIO_LIMIT}; median of "
          f"{pair_count(pairs, 'full16.hex', REFERENCE, 'cat')} runs in turn): "
          f"{verdict(slowdown <= CAT_RATIO_LIMIT)}")
    ours = [r for r in rows if r["tool"].startswith("vorlane")]
    peak = max(ours, key=lambda r: r["rss"])
    print(f"- peak RSS of vorlane on every input: at most {peak['rss'] / 1024:.2f} MiB "
          f"({peak['input']}, {peak['tool']}; limit 4 MiB): {verdict(peak['rss'] <= RSS_LIMIT_KIB)}")


def main(results_path, pairs_path):
    rows = read_results(results_path)
    print_table(rows)
    print_targets(rows, read_pairs(pairs_path))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
