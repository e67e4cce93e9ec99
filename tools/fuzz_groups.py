#!/usr/bin/env python3
"""Writes fuzz/groups.txt, the fuzz targets that share a program, from a run of the fuzz tests.

    tools/fuzz_groups.py LASTTEST_LOG [--slowdown 0.10] > fuzz/groups.txt

LASTTEST_LOG is build/test/Testing/Temporary/LastTest.log after `ctest -L fuzz` in a tree
configured with -DTESMO_FUZZ_GROUPS=OFF (every target a program of its own). For each target the
log holds the coverage counters of its program and the inputs it ran in its time. libFuzzer's
work between two inputs grows with the counters of the whole program, so a target joins a
program of larger targets only when that work is estimated to slow it by at most --slowdown, and
only targets whose link lines bring the same libraries share a program (fuzz/CMakeLists.txt
checks that again and keeps a target alone otherwise). A target the file does not name is a
program of its own.
"""
import argparse
import glob
import os
import re
import sys

# Nanoseconds of libFuzzer's work per coverage counter and input (clearing and reading the
# counters), as measured with a small target linked into programs of several sizes.
NS_PER_COUNTER = 0.13


def read_log(path):
    """{target: (counters, inputs run)} from a ctest log of the fuzz tests."""
    text = open(path, encoding="latin-1").read()
    runs = {}
    for m in re.finditer(r"Testing: fuzz\.(\S+)(.*?)(?=\d+/\d+ Testing: |\Z)", text, re.S):
        counters = re.search(r"\((\d+) inline 8-bit counters\)", m.group(2))
        inputs = re.search(r"stat::number_of_executed_units: (\d+)", m.group(2))
        seconds = re.search(r"-max_total_time=(\d+)", m.group(2))
        if counters and inputs:
            runs[m.group(1)] = (int(counters.group(1)), int(inputs.group(1)), int(seconds.group(1)) if seconds else 3)
    return runs


def link_line(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    return tuple(sorted(first.replace("// link:", "").split())) if first.startswith("// link:") else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("log")
    parser.add_argument("--slowdown", type=float, default=0.10)
    args = parser.parse_args()
    runs = read_log(args.log)
    fuzz = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz")
    by_line = {}
    for src in sorted(glob.glob(os.path.join(fuzz, "*_fuzz.cpp"))):
        name = os.path.basename(src)[: -len(".cpp")]
        if name in runs:
            by_line.setdefault(link_line(src), []).append(name)
    groups = []
    for names in by_line.values():
        open_groups = []  # [largest counters, names]
        for name in sorted(names, key=lambda n: -runs[n][0]):
            counters, inputs, seconds = runs[name]
            per_input_ns = seconds * 1e9 / max(inputs, 1)
            for g in open_groups:
                if NS_PER_COUNTER * (g[0] - counters) <= args.slowdown * per_input_ns:
                    g[1].append(name)
                    break
            else:
                open_groups.append([counters, [name]])
        groups += [g[1] for g in open_groups if len(g[1]) > 1]
    print("# The fuzz targets that share a program, a line per program (tools/fuzz_groups.py).")
    for g in sorted(groups):
        print(" ".join(sorted(g)))


if __name__ == "__main__":
    sys.exit(main())
