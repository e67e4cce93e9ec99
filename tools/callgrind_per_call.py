#!/usr/bin/env python3
"""Instructions per call of chosen functions, measured by callgrind over a benchmark program.

usage: callgrind_per_call.py BENCH FILTER REGEX [REGEX...]

Runs BENCH under callgrind with --benchmark_filter=FILTER and, for every function whose name
matches one of the regular expressions, prints its inclusive instruction count divided by the
number of calls its callers made. The count is the machine-independent figure that the
benchmarks' wall-clock times are not: it does not move with the load of a shared machine.
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    bench, filt, patterns = sys.argv[1], sys.argv[2], [re.compile(p) for p in sys.argv[3:]]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, bench,
                        "--benchmark_filter=" + filt, "--benchmark_min_time=0.01"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller", out],
                              check=True, capture_output=True, text=True).stdout
    # Blocks: caller lines "  N (p%)  < name (Kx) [obj]" followed by the function "  N (p%)  *  name [obj]".
    calls = 0
    results = {}
    caller = re.compile(r"^\s*[\d,]+ \([^)]*\)\s+<\s.*\(([\d,]+)x\)")
    callee = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+\*\s+\S*?:(.+?) \[")
    for line in text.splitlines():
        m = caller.match(line)
        if m:
            calls += int(m.group(1).replace(",", ""))
            continue
        m = callee.match(line)
        if m:
            name = m.group(2)
            if calls and any(p.search(name) for p in patterns) and name not in results:
                results[name] = int(m.group(1).replace(",", "")) / calls
        calls = 0 if not line.strip() or m else calls
    for name, per_call in sorted(results.items()):
        print(f"{per_call:10.1f}  {name}")


if __name__ == "__main__":
    main()
