"""Patterns: the regular expressions of xs:pattern facets, compiled into an automaton (a list of
states) that the runtime runs over the characters of a text without backtracking. The parser
of XSD's regular-expression syntax (PatternParser), the automaton builder with its bound on
states (Automaton) and compile_pattern, which the simple-type emitter calls; what the syntax or
the bound refuses raises PatternError, which the reader reports as a refusal of the facet.
"""


MAX_PATTERN_STATES = 4096
MAX_CODE_POINT = 0x10FFFF


# Multi-character escapes, as ranges of code points. Outside ASCII the classes of letters and
# name characters are taken wide (every character from U+00C0 on); the runtime does not carry
# Unicode's category tables.
ESCAPE_SETS = {
    "d": [(0x30, 0x39)],
    "s": [(0x20, 0x20), (0x09, 0x0A), (0x0D, 0x0D)],
    "i": [(0x41, 0x5A), (0x61, 0x7A), (0x5F, 0x5F), (0x3A, 0x3A), (0xC0, MAX_CODE_POINT)],
    "c": [(0x41, 0x5A), (0x61, 0x7A), (0x30, 0x39), (0x2D, 0x2E), (0x5F, 0x5F), (0x3A, 0x3A), (0xB7, 0xB7),
          (0xC0, MAX_CODE_POINT)],
    # Everything but punctuation, separators and controls: letters, digits, the ASCII symbols.
    "w": [(0x41, 0x5A), (0x61, 0x7A), (0x30, 0x39), (0x24, 0x24), (0x2B, 0x2B), (0x3C, 0x3E), (0x5E, 0x5E),
          (0x60, 0x60), (0x7C, 0x7C), (0x7E, 0x7E), (0xC0, MAX_CODE_POINT)],
}
SINGLE_ESCAPES = {"n": 0x0A, "r": 0x0D, "t": 0x09}
ESCAPABLE = "\\|.-^?*+{}()[]"


class PatternError(Exception):
    pass


class PatternParser:
    """XSD regular expressions to a tree: ('set', ranges, negate), ('cat', [...]), ('alt', [...]),
    ('rep', node, min, max or None)."""

    def __init__(self, src):
        self.s = src
        self.i = 0

    def peek(self):
        return self.s[self.i] if self.i < len(self.s) else None

    def take(self):
        c = self.peek()
        if c is None:
            raise PatternError("unexpected end")
        self.i += 1
        return c

    def parse(self):
        node = self.regexp()
        if self.i != len(self.s):
            raise PatternError("unexpected %r at %d" % (self.s[self.i], self.i))
        return node

    def regexp(self):
        branches = [self.branch()]
        while self.peek() == "|":
            self.i += 1
            branches.append(self.branch())
        return branches[0] if len(branches) == 1 else ("alt", branches)

    def branch(self):
        pieces = []
        while self.peek() is not None and self.peek() not in "|)":
            pieces.append(self.piece())
        return ("cat", pieces)

    def piece(self):
        atom = self.atom()
        c = self.peek()
        if c == "?":
            self.i += 1
            return ("rep", atom, 0, 1)
        if c == "*":
            self.i += 1
            return ("rep", atom, 0, None)
        if c == "+":
            self.i += 1
            return ("rep", atom, 1, None)
        if c == "{":
            self.i += 1
            j = self.s.find("}", self.i)
            if j < 0:
                raise PatternError("unterminated quantifier")
            body = self.s[self.i:j]
            self.i = j + 1
            try:
                if "," in body:
                    lo, hi = body.split(",", 1)
                    mn, mx = int(lo), (int(hi) if hi != "" else None)
                else:
                    mn = mx = int(body)
            except ValueError:
                raise PatternError("bad quantifier {%s}" % body)
            if mx is not None and mx < mn:
                raise PatternError("bad quantifier {%s}" % body)
            return ("rep", atom, mn, mx)
        return atom

    def escape(self):
        c = self.take()
        if c in ESCAPE_SETS:
            return ESCAPE_SETS[c], False
        if c.lower() in ESCAPE_SETS and c.isupper():
            return ESCAPE_SETS[c.lower()], True
        if c in SINGLE_ESCAPES:
            return [(SINGLE_ESCAPES[c], SINGLE_ESCAPES[c])], False
        if c in ESCAPABLE:
            return [(ord(c), ord(c))], False
        raise PatternError("escape \\%s is not read" % c)

    def atom(self):
        c = self.take()
        if c == "(":
            node = self.regexp()
            if self.take() != ")":
                raise PatternError("unbalanced parenthesis")
            return node
        if c == ".":
            return ("set", [(0x0A, 0x0A), (0x0D, 0x0D)], True)
        if c == "[":
            return self.char_class()
        if c == "\\":
            ranges, neg = self.escape()
            return ("set", ranges, neg)
        if c in "?*+{}|)]":
            raise PatternError("unexpected %r" % c)
        return ("set", [(ord(c), ord(c))], False)

    def class_char(self):
        c = self.take()
        if c == "\\":
            ranges, neg = self.escape()
            if neg:
                raise PatternError("a negated escape inside a character class is not read")
            return ranges
        if c == "[":
            raise PatternError("character class subtraction is not read")
        return [(ord(c), ord(c))]

    def char_class(self):
        neg = False
        if self.peek() == "^":
            neg = True
            self.i += 1
        ranges = []
        first = True
        while True:
            c = self.peek()
            if c is None:
                raise PatternError("unterminated character class")
            if c == "]" and not first:
                self.i += 1
                break
            first = False
            lo = self.class_char()
            if self.peek() == "-" and self.i + 1 < len(self.s) and self.s[self.i + 1] not in "][":
                self.i += 1
                hi = self.class_char()
                if len(lo) != 1 or len(hi) != 1 or lo[0][0] != lo[0][1] or hi[0][0] != hi[0][1] or hi[0][0] < lo[0][0]:
                    raise PatternError("bad range in character class")
                ranges.append((lo[0][0], hi[0][0]))
            else:
                ranges.extend(lo)
        return ("set", ranges, neg)


class Automaton:
    """Thompson construction: states [kind, out, out1, ranges, negate]; kind 0 takes a character,
    1 splits without one, 2 accepts."""

    def __init__(self):
        self.states = []

    def new(self, kind, ranges=(), negate=False):
        if len(self.states) >= MAX_PATTERN_STATES:
            raise PatternError("more than %d states" % MAX_PATTERN_STATES)
        self.states.append([kind, None, None, list(ranges), negate])
        return len(self.states) - 1

    def patch(self, outs, target):
        for s, field in outs:
            self.states[s][field] = target

    def epsilon(self):
        s = self.new(1)
        return s, [(s, 1), (s, 2)]

    def build(self, node):
        kind = node[0]
        if kind == "set":
            s = self.new(0, node[1], node[2])
            return s, [(s, 1)]
        if kind == "cat":
            if not node[1]:
                return self.epsilon()
            start, outs = self.build(node[1][0])
            for sub in node[1][1:]:
                s2, o2 = self.build(sub)
                self.patch(outs, s2)
                outs = o2
            return start, outs
        if kind == "alt":
            start, outs = self.build(node[1][0])
            for sub in node[1][1:]:
                s2, o2 = self.build(sub)
                split = self.new(1)
                self.states[split][1] = start
                self.states[split][2] = s2
                start, outs = split, outs + o2
            return start, outs
        if kind == "rep":
            _, sub, mn, mx = node
            parts = []
            for _ in range(mn):
                parts.append(self.build(sub))
            if mx is None:
                split = self.new(1)
                s2, o2 = self.build(sub)
                self.states[split][1] = s2
                self.patch(o2, split)
                parts.append((split, [(split, 2)]))
            else:
                for _ in range(mx - mn):
                    split = self.new(1)
                    s2, o2 = self.build(sub)
                    self.states[split][1] = s2
                    parts.append((split, o2 + [(split, 2)]))
            if not parts:
                return self.epsilon()
            start, outs = parts[0]
            for s2, o2 in parts[1:]:
                self.patch(outs, s2)
                outs = o2
            return start, outs
        raise PatternError("internal: %r" % (kind,))


def compile_pattern(src):
    """(states, start, ranges) of the automaton for the whole-text match of src."""
    tree = PatternParser(src).parse()
    a = Automaton()
    start, outs = a.build(tree)
    accept = a.new(2)
    a.patch(outs, accept)
    states = []
    ranges = []
    for kind, out, out1, rs, neg in a.states:
        states.append((kind, out if out is not None else 0, out1 if out1 is not None else 0, len(ranges), len(rs),
                       1 if neg else 0))
        ranges.extend(rs)
    return states, start, ranges
