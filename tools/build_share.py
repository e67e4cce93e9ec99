#!/usr/bin/env python3
"""Prints where a build's compile time went, per source folder, from ninja's log.

    tools/build_share.py BUILD_DIR [BUILD_DIR ...] [--top N] [--units N]

Each step's time is its end minus its start in <build>/.ninja_log (the last record of each
output, so a fresh build counts once and an incremental one counts what it last rebuilt). A
step belongs to the folder of its target: the part of the output path before "/CMakeFiles/",
else the folder the output lies in (links, generated files). Time is split between the library
code of the folder and its test program (targets named *_test). The sum is the time the build's
jobs spent, not the wall time: it is what grows as the code grows, whatever the job count.
With --units it also prints the N slowest compile units (objects and precompiled headers) of all
the builds together, each with its build: one unit alone bounds how short a build can get.
"""
import argparse
import collections
import os
import sys


def read_log(path):
    """Returns {output: seconds} from the last record of each output of a ninja log."""
    steps = {}
    commands = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        header = f.readline()
        if not header.startswith("# ninja log"):
            raise ValueError(f"{path}: not a ninja log")
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            try:
                start, end = int(fields[0]), int(fields[1])
            except ValueError:
                continue
            # A command with several outputs (a generator's header and source) writes a record
            # per output with the same times and command hash: counted once.
            command = (fields[0], fields[1], fields[4] if len(fields) > 4 else fields[3])
            steps[fields[3]] = 0.0 if command in commands else max(0, end - start) / 1000.0
            commands.add(command)
    return steps


def owner(output, build):
    """(folder, is_test) of one output path."""
    if os.path.isabs(output):
        output = os.path.relpath(output, os.path.abspath(build))
    if "/CMakeFiles/" in output:
        folder, rest = output.split("/CMakeFiles/", 1)
        target, _, inner = rest.partition("/")
        if target.endswith(".dir"):
            target = target[: -len(".dir")]
        # An object of a source in a subfolder of the target's (the runtime base's Os, Utils
        # and Crypto) belongs to that subfolder; unity groups and sources outside stay.
        sub = os.path.dirname(inner)
        if sub and not sub.startswith(("Unity", "__")):
            folder = f"{folder}/{sub}"
    elif output.startswith("CMakeFiles/"):
        folder, target = ".", ""
    else:
        folder = os.path.dirname(output) or "."
        target = os.path.basename(output)
    return folder, target.endswith("_test")


def report(build, top):
    log = os.path.join(build, ".ninja_log")
    if not os.path.exists(log):
        print(f"{build}: no ninja log")
        return
    library = collections.Counter()
    tests = collections.Counter()
    for output, seconds in read_log(log).items():
        folder, is_test = owner(output, build)
        (tests if is_test else library)[folder] += seconds
    total = sum(library.values()) + sum(tests.values())
    if total <= 0:
        print(f"{build}: nothing built")
        return
    folders = sorted(set(library) | set(tests), key=lambda k: -(library[k] + tests[k]))
    print(f"build time per folder in {build}: {total:.0f} s of job time, "
          f"{100 * sum(tests.values()) / total:.0f}% in test programs")
    print(f"  {'folder':<40} {'share':>6} {'seconds':>8} {'library':>8} {'tests':>8}")
    shown = folders[:top]
    for k in shown:
        s = library[k] + tests[k]
        print(f"  {k:<40} {100 * s / total:5.1f}% {s:8.0f} {library[k]:8.0f} {tests[k]:8.0f}")
    rest = folders[top:]
    if rest:
        lib = sum(library[k] for k in rest)
        tst = sum(tests[k] for k in rest)
        print(f"  {f'{len(rest)} other folders':<40} {100 * (lib + tst) / total:5.1f}% "
              f"{lib + tst:8.0f} {lib:8.0f} {tst:8.0f}")


def slowest_units(builds, count):
    """Prints the count slowest compile steps (objects, precompiled headers) of the builds."""
    units = []
    for build in builds:
        log = os.path.join(build, ".ninja_log")
        if not os.path.exists(log):
            continue
        for output, seconds in read_log(log).items():
            if output.endswith((".o", ".pch")):
                units.append((seconds, build, output))
    units.sort(reverse=True)
    if not units:
        return
    print(f"the {min(count, len(units))} slowest compile units:")
    for seconds, build, output in units[:count]:
        print(f"  {seconds:7.1f} s  {build}: {output}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--top", type=int, default=15, help="folders shown before the rest (15)")
    parser.add_argument("--units", type=int, default=0, help="also the N slowest compile units")
    args = parser.parse_args()
    try:
        for b in args.builds:
            report(b, args.top)
        if args.units > 0:
            slowest_units(args.builds, args.units)
    except (OSError, ValueError) as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
