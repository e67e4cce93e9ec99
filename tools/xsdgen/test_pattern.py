"""The pattern automata accept exactly what Python's regular expressions accept, for patterns
whose XSD meaning and Python meaning agree, over every short text of a small alphabet and many
random longer ones; patterns that are not XSD regular expressions, or that would take more
states than the runtime allows, are refused. The automaton is run the way the runtime runs it:
a set of states, closed over the splits, stepped one character at a time."""

import itertools
import random
import re
import unittest

from . import pattern

PATTERNS = [
    "[A-Z]{3}", "a*", "a+b?", "(ab|cd)*e", "[a-z][a-z0-9\\-]*(\\.[a-z]+)?", "#\\d{1,3}", "[^ab]+", "x{2,}",
    "a{0,2}b{1}", "", "(a|)+b", "((a|b)c)*", "\\s*\\w+\\s*", ".+", "[\\-a]*", "(a*)*b", "[a-c]{2,4}|d",
    "\\.\\|\\*", "\\D\\S", "a{0}b",
]
ALPHABET = "abcdeAZ09#.- \t\nx|*"

# Each refused pattern and what the refusal says of it.
REFUSED = [("[a-", "unterminated character class"), ("(a", ""), ("a{2,1}", ""), ("\\p{L}", ""), ("[a-[b]]", ""),
           ("*a", ""), ("a)", ""), ("a{4000}b{4000}", "more than %d states" % pattern.MAX_PATTERN_STATES)]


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


class Automata(unittest.TestCase):
    def test_accept_what_python_accepts(self):
        rng = random.Random(7)
        short = ["".join(t) for n in range(5) for t in itertools.product("abcd#9.-", repeat=n)]
        for p in PATTERNS:
            with self.subTest(pattern=p):
                states, start, ranges = pattern.compile_pattern(p)
                ref = re.compile(p, re.ASCII | re.DOTALL)
                texts = short + ["".join(rng.choice(ALPHABET) for _ in range(rng.randrange(1, 14)))
                                 for _ in range(3000)]
                wrong = []
                for t in texts:
                    # XSD's \w takes the ASCII symbols and not the underscore; Python's the other way round.
                    if "\\w" in p and any(ch in "$+<=>^`|~_" for ch in t):
                        continue
                    want = ref.fullmatch(t) is not None
                    if p == ".+":
                        # XSD's "." takes neither line feed nor carriage return.
                        want = len(t) > 0 and "\n" not in t and "\r" not in t
                    if run(states, start, ranges, t) != want:
                        wrong.append(t)
                self.assertEqual(wrong[:10], [])

    def test_refusals(self):
        for p, said in REFUSED:
            with self.subTest(pattern=p):
                with self.assertRaises(pattern.PatternError) as refused:
                    pattern.compile_pattern(p)
                self.assertIn(said, str(refused.exception))


if __name__ == "__main__":
    unittest.main()
