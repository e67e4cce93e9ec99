#!/usr/bin/env python3
"""The generator's pattern automata accept exactly what Python's regular expressions accept,
for patterns whose XSD meaning and Python meaning agree, over every short text of a small
alphabet and many random longer ones. The automaton is run the way the runtime runs it: a set
of states, closed over the splits, stepped one character at a time.

    test_patterns.py TOOLS_DIR
"""

import itertools
import random
import re
import sys

sys.path.insert(0, sys.argv[1])
import gen_xsd  # noqa: E402

PATTERNS = [
    "[A-Z]{3}", "a*", "a+b?", "(ab|cd)*e", "[a-z][a-z0-9\\-]*(\\.[a-z]+)?", "#\\d{1,3}", "[^ab]+", "x{2,}",
    "a{0,2}b{1}", "", "(a|)+b", "((a|b)c)*", "\\s*\\w+\\s*", ".+", "[\\-a]*", "(a*)*b", "[a-c]{2,4}|d",
    "\\.\\|\\*", "\\D\\S", "a{0}b",
]
ALPHABET = "abcdeAZ09#.- \t\nx|*"


def run(states, start, ranges, text):
    def closure(seeds):
        out, stack, seen = [], list(seeds), set()
        while stack:
            s = stack.pop()
            if s in seen:
                continue
            seen.add(s)
            kind, o, o1, first, count, neg = states[s]
            if kind == 1:
                stack.extend([o1, o])
            else:
                out.append(s)
        return out

    cur = closure([start])
    for ch in text:
        c = ord(ch)
        nxt = []
        for s in cur:
            kind, o, o1, first, count, neg = states[s]
            if kind == 0:
                inside = any(lo <= c <= hi for lo, hi in ranges[first:first + count])
                if inside != bool(neg):
                    nxt.append(o)
        cur = closure(nxt)
        if not cur:
            return False
    return any(states[s][0] == 2 for s in cur)


def main():
    rng = random.Random(7)
    failures = 0
    for p in PATTERNS:
        states, start, ranges = gen_xsd.compile_pattern(p)
        ref = re.compile(p, re.ASCII | re.DOTALL)
        texts = ["".join(t) for n in range(5) for t in itertools.product("abcd#9.-", repeat=n)]
        texts += ["".join(rng.choice(ALPHABET) for _ in range(rng.randrange(1, 14))) for _ in range(3000)]
        for t in texts:
            # XSD's \w takes the ASCII symbols and not the underscore; Python's the other way round.
            if "\\w" in p and any(ch in "$+<=>^`|~_" for ch in t):
                continue
            want = ref.fullmatch(t) is not None
            if p == ".+":
                want = len(t) > 0 and "\n" not in t and "\r" not in t
            got = run(states, start, ranges, t)
            if got != want:
                failures += 1
                if failures < 20:
                    print("pattern %r text %r: automaton %s, reference %s" % (p, t, got, want))
    for bad in ["[a-", "(a", "a{2,1}", "\\p{L}", "[a-[b]]", "*a", "a)"]:
        try:
            gen_xsd.compile_pattern(bad)
        except gen_xsd.PatternError:
            continue
        failures += 1
        print("pattern %r was accepted" % bad)
    print("%d mismatches" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
