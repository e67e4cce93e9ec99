#!/usr/bin/env python3
"""Prints the slowest tests of one or more ctest runs, from their output.

    tools/slowest_tests.py LOG [LOG ...] [--top N]

Each LOG is what a ctest run printed (test.sh keeps them in build/logs). A result line reads
"  12/5471 Test  #345: Name ....   Passed    1.23 sec"; each test is shown with its log's name,
so the same test under two builds (the sanitized and the ThreadSanitizer run) shows twice.
"""
import argparse
import os
import re
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(.*?)\s+([0-9.]+) sec\s*$")


def read(path):
    """Returns [(seconds, name, outcome)] of one ctest output."""
    rows = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = RESULT.match(line)
            if m:
                rows.append((float(m.group(3)), m.group(1), m.group(2).strip("* ")))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("logs", nargs="+")
    parser.add_argument("--top", type=int, default=10, help="tests shown (10)")
    args = parser.parse_args()
    rows = []
    try:
        for log in args.logs:
            name = os.path.splitext(os.path.basename(log))[0]
            rows += [(s, name, test, outcome) for s, test, outcome in read(log)]
    except OSError as e:
        print(e, file=sys.stderr)
        return 1
    if not rows:
        return 0
    rows.sort(key=lambda r: -r[0])
    total = sum(r[0] for r in rows)
    print(f"the {min(args.top, len(rows))} slowest of {len(rows)} tests "
          f"({total:.0f} s of test time in all):")
    for seconds, log, test, outcome in rows[: args.top]:
        print(f"  {seconds:7.1f} s  {log}: {test} ({outcome})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
