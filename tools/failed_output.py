#!/usr/bin/env python3
"""Prints what each failed test of one or more ctest runs printed, from their output.

    tools/failed_output.py LOG [LOG ...] [--lines N] [--tests N]

Each LOG is what a ctest run with --output-on-failure printed (test.sh keeps them in
build/logs). Under -j the output of a failed test follows its result line
("  12/5471 Test  #345: Name ....***Failed    1.23 sec") up to the next "Start" or result line.
The last N lines of each are shown (the assertion and a sanitizer's report end there), so that a
run whose whole output is not kept still says why a test failed.
"""
import argparse
import os
import re
import sys

from slowest_tests import RESULT  # a ctest result line: name, outcome, seconds

START = re.compile(r"^\s*Start\s+\d+: ")
END = re.compile(r"^(\d+% tests passed|The following tests|Label Time Summary)")


def failures(path):
    """Returns [(name, outcome, [lines])] of one ctest output, in the order they failed."""
    found = []
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = RESULT.match(line)
            if m or START.match(line) or END.match(line):
                current = None
                if m and "Passed" not in m.group(2) and "Skipped" not in m.group(2) and "Not Run" not in m.group(2):
                    current = (m.group(1), m.group(2).strip("* "), [])
                    found.append(current)
                continue
            if current is not None:
                current[2].append(line)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("logs", nargs="+")
    parser.add_argument("--lines", type=int, default=40)
    parser.add_argument("--tests", type=int, default=3)
    args = parser.parse_args()
    shown = 0
    for path in args.logs:
        if not os.path.exists(path):
            continue
        for name, outcome, lines in failures(path):
            if shown == args.tests:
                print("(more failed tests: see %s)" % path)
                return 0
            shown += 1
            print("-- %s: %s (%s), its last %d lines:" % (os.path.basename(path), name, outcome, args.lines))
            while lines and not lines[-1].strip():
                lines.pop()
            for line in lines[-args.lines:]:
                print("   " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
