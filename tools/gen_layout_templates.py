#!/usr/bin/env python3
"""Writes src/Utils/ZelLayoutTemplates.cpp, the constant template table of the layout maker.

A template is a grid of equal cells in which every tile is a square of one or more cells. The
table holds a list of templates for every tile count from 1 to 32; the maker tries each template
of a list in order, so the order decides ties. The lists for 1 to 7 tiles are hand-made and
written out below; the lists for 8 to 32 tiles are built here from the same kinds of template:

- uniform grids: c columns and r rows of single cells with c * r = n, c >= r and c <= 16;
- staggered templates (holes, upright only): rows of side-2 tiles, the shorter rows shifted by
  one cell so that they sit between the tiles of their neighbours;
- rounded grids (holes, transposable): uniform grids with empty corner cells, and grids of side-2
  tiles in which some rows are one tile shorter and centred;
- featured arrangements: one group of equal large tiles with the other tiles, all of one smaller
  size, in strips beside and below it, so that a request with that many featured tiles finds a
  template in which they stand out; a few hand-made ones besides.

Every template is checked before it is written: tiles inside the grid, no overlaps, sides
non-increasing, coversGrid exactly when the tiles fill the grid, uniform grids in row order. A
list is kept free of duplicates, a template and its transposition counting as one (the maker
tries both orientations). The lists are ordered by the grid's width-to-height ratio, then by its
number of cells, as the hand-made lists are.

It runs at development time, with the standard library only:
    tools/gen_layout_templates.py [--out src/Utils/ZelLayoutTemplates.cpp]
"""

import argparse
import math
import os
import sys
from fractions import Fraction

MAX_TILES = 32
# Templates per tile count, 517 in all.
LIST_LENGTHS = [1, 1, 3, 5, 12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 32,
                13, 12, 9, 6, 6, 7, 10, 8, 6, 9, 7, 12, 9, 5, 6, 8]
# Grids stay small enough that the maker's fitting arithmetic (cells x ratio term x percent x
# pixels) stays far inside 32 bits for areas up to 65535 pixels a side.
MAX_GRID_SIDE = 24

# The hand-made lists for 1 to 7 tiles: (tiles, columns, rows, coversGrid, allowTransposed,
# "column,row,side ...").
HAND_MADE = [
    (1, 1, 1, True, True, "0,0,1"),
    (2, 2, 1, True, True, "0,0,1 1,0,1"),
    (3, 4, 4, False, False, "1,0,2 0,2,2 2,2,2"),
    (3, 3, 2, True, True, "0,0,2 2,0,1 2,1,1"),
    (3, 3, 1, True, True, "0,0,1 1,0,1 2,0,1"),
    (4, 2, 2, True, True, "0,0,1 1,0,1 0,1,1 1,1,1"),
    (4, 4, 3, True, True, "0,0,3 3,0,1 3,1,1 3,2,1"),
    (4, 5, 3, True, True, "0,0,3 3,0,2 3,2,1 4,2,1"),
    (4, 5, 2, True, True, "0,0,2 2,0,2 4,0,1 4,1,1"),
    (4, 4, 1, True, True, "0,0,1 1,0,1 2,0,1 3,0,1"),
    (5, 7, 6, True, True, "0,0,4 4,0,3 4,3,3 0,4,2 2,4,2"),
    (5, 6, 5, True, True, "0,0,3 3,0,3 0,3,2 2,3,2 4,3,2"),
    (5, 5, 4, True, True, "0,0,4 4,0,1 4,1,1 4,2,1 4,3,1"),
    (5, 7, 5, True, True, "0,0,5 5,0,2 5,2,2 5,4,1 6,4,1"),
    (5, 6, 4, False, False, "1,0,2 3,0,2 0,2,2 2,2,2 4,2,2"),
    (5, 8, 5, True, True, "0,0,5 5,0,3 5,3,2 7,3,1 7,4,1"),
    (5, 7, 4, True, True, "0,0,4 4,0,3 4,3,1 5,3,1 6,3,1"),
    (5, 4, 2, True, True, "0,0,2 2,0,1 2,1,1 3,0,1 3,1,1"),
    (5, 7, 3, True, True, "0,0,3 3,0,3 6,0,1 6,1,1 6,2,1"),
    (5, 8, 3, True, True, "0,0,3 3,0,3 6,0,2 6,2,1 7,2,1"),
    (5, 7, 2, True, True, "0,0,2 2,0,2 4,0,2 6,0,1 6,1,1"),
    (5, 5, 1, True, True, "0,0,1 1,0,1 2,0,1 3,0,1 4,0,1"),
    (6, 3, 3, True, True, "0,0,2 2,0,1 2,1,1 0,2,1 1,2,1 2,2,1"),
    (6, 11, 10, True, True, "0,0,6 6,0,5 6,5,5 0,6,4 4,6,2 4,8,2"),
    (6, 10, 9, True, True, "0,0,5 5,0,5 0,5,4 6,5,4 4,5,2 4,7,2"),
    (6, 6, 5, True, True, "0,0,5 5,0,1 5,1,1 5,2,1 5,3,1 5,4,1"),
    (6, 5, 4, True, True, "0,0,3 3,0,2 3,2,2 0,3,1 1,3,1 2,3,1"),
    (6, 4, 3, True, True, "0,0,2 2,0,2 0,2,1 1,2,1 2,2,1 3,2,1"),
    (6, 3, 2, True, True, "0,0,1 1,0,1 2,0,1 0,1,1 1,1,1 2,1,1"),
    (6, 6, 4, True, True, "0,0,4 4,0,2 4,2,1 5,2,1 4,3,1 5,3,1"),
    (6, 9, 5, True, True, "0,0,5 5,0,4 5,4,1 6,4,1 7,4,1 8,4,1"),
    (6, 11, 6, True, True, "0,0,6 6,0,3 6,3,3 9,0,2 9,2,2 9,4,2"),
    (6, 13, 7, True, True, "0,0,7 7,0,4 7,4,3 10,4,3 11,0,2 11,2,2"),
    (6, 13, 6, True, True, "0,0,6 6,0,4 10,0,3 10,3,3 6,4,2 8,4,2"),
    (6, 11, 5, True, True, "0,0,5 5,0,3 8,0,3 5,3,2 7,3,2 9,3,2"),
    (6, 9, 4, True, True, "0,0,4 4,0,4 8,0,1 8,1,1 8,2,1 8,3,1"),
    (6, 12, 5, True, True, "0,0,5 5,0,5 10,0,2 10,2,2 10,4,1 11,4,1"),
    (6, 13, 5, True, True, "0,0,5 5,0,5 10,0,3 10,3,2 12,3,1 12,4,1"),
    (6, 11, 4, True, True, "0,0,4 4,0,4 8,0,3 8,3,1 9,3,1 10,3,1"),
    (6, 6, 2, True, True, "0,0,2 2,0,2 4,0,1 5,0,1 4,1,1 5,1,1"),
    (6, 10, 3, True, True, "0,0,3 3,0,3 6,0,3 9,0,1 9,1,1 9,2,1"),
    (6, 11, 3, True, True, "0,0,3 3,0,3 6,0,3 9,0,2 9,2,1 10,2,1"),
    (6, 9, 2, True, True, "0,0,2 2,0,2 4,0,2 6,0,2 8,0,1 8,1,1"),
    (6, 6, 1, True, True, "0,0,1 1,0,1 2,0,1 3,0,1 4,0,1 5,0,1"),
    (7, 4, 4, True, True, "0,0,2 2,0,2 0,2,2 2,2,1 3,2,1 2,3,1 3,3,1"),
    (7, 6, 6, False, False, "1,0,2 3,0,2 0,2,2 2,2,2 4,2,2 1,4,2 3,4,2"),
    (7, 15, 14, True, True, "0,0,9 9,3,6 0,9,5 5,9,5 10,9,5 9,0,3 12,0,3"),
    (7, 14, 13, True, True, "0,0,7 7,0,7 0,7,6 8,7,6 6,7,2 6,9,2 6,11,2"),
    (7, 13, 12, True, True, "0,0,9 9,0,4 9,4,4 9,8,4 0,9,3 3,9,3 6,9,3"),
    (7, 12, 11, True, True, "0,0,8 8,0,4 8,4,4 0,8,3 3,8,3 6,8,3 9,8,3"),
    (7, 8, 6, True, True, "0,0,3 3,0,3 0,3,3 3,3,3 6,0,2 6,2,2 6,4,2"),
    (7, 15, 11, True, True, "0,0,6 9,0,6 0,6,5 5,6,5 10,6,5 6,0,3 6,3,3"),
    (7, 7, 5, True, True, "0,0,3 4,2,3 3,0,2 5,0,2 0,3,2 2,3,2 3,2,1"),
    (7, 10, 7, True, True, "0,0,5 5,0,5 0,5,2 2,5,2 4,5,2 6,5,2 8,5,2"),
    (7, 5, 3, True, True, "0,0,3 3,0,1 4,0,1 3,1,1 4,1,1 3,2,1 4,2,1"),
    (7, 10, 6, True, True, "0,0,4 4,0,3 7,0,3 4,3,3 7,3,3 0,4,2 2,4,2"),
    (7, 17, 10, True, True, "0,0,6 6,0,6 12,0,5 12,5,5 0,6,4 4,6,4 8,6,4"),
    (7, 12, 7, True, True, "0,0,4 4,0,4 8,0,4 0,4,3 3,4,3 6,4,3 9,4,3"),
    (7, 7, 4, True, True, "0,0,4 4,0,2 4,2,2 6,0,1 6,1,1 6,2,1 6,3,1"),
    (7, 6, 3, True, True, "0,0,3 3,0,2 5,0,1 5,1,1 3,2,1 4,2,1 5,2,1"),
    (7, 8, 4, False, False, "1,0,2 3,0,2 5,0,2 0,2,2 2,2,2 4,2,2 6,2,2"),
    (7, 7, 3, True, True, "0,0,3 3,0,2 5,0,2 3,2,1 4,2,1 5,2,1 6,2,1"),
    (7, 5, 2, True, True, "0,0,2 2,0,1 3,0,1 4,0,1 2,1,1 3,1,1 4,1,1"),
    (7, 17, 6, True, True, "0,0,6 6,0,6 12,0,3 12,3,3 15,0,2 15,2,2 15,4,2"),
    (7, 19, 6, True, True, "0,0,6 6,0,6 12,0,4 16,0,3 16,3,3 12,4,2 14,4,2"),
    (7, 16, 5, True, True, "0,0,5 5,0,5 10,0,3 13,0,3 10,3,2 12,3,2 14,3,2"),
    (7, 13, 4, True, True, "0,0,4 4,0,4 8,0,4 12,0,1 12,1,1 12,2,1 12,3,1"),
    (7, 15, 4, True, True, "0,0,4 4,0,4 8,0,4 12,0,3 12,3,1 13,3,1 14,3,1"),
    (7, 8, 2, True, True, "0,0,2 2,0,2 4,0,2 6,0,1 7,0,1 6,1,1 7,1,1"),
    (7, 13, 3, True, True, "0,0,3 3,0,3 6,0,3 9,0,3 12,0,1 12,1,1 12,2,1"),
    (7, 14, 3, True, True, "0,0,3 3,0,3 6,0,3 9,0,3 12,0,2 12,2,1 13,2,1"),
    (7, 11, 2, True, True, "0,0,2 2,0,2 4,0,2 6,0,2 8,0,2 10,0,1 10,1,1"),
    (7, 7, 1, True, True, "0,0,1 1,0,1 2,0,1 3,0,1 4,0,1 5,0,1 6,0,1"),
]


class Template:
    def __init__(self, columns, rows, tiles, transposable=True, kind=""):
        self.columns = columns
        self.rows = rows
        # Larger tiles first; equal tiles in row order.
        self.tiles = sorted(tiles, key=lambda t: (-t[2], t[1], t[0]))
        self.covers = sum(s * s for _, _, s in tiles) == columns * rows
        self.upright = True
        self.transposable = transposable
        self.kind = kind

    def key(self):
        return (self.columns, self.rows, tuple(sorted(self.tiles)))

    def transposed(self):
        return Template(self.rows, self.columns, [(r, c, s) for c, r, s in self.tiles], self.transposable, self.kind)

    def canonical(self):
        """The same for a template, its transposition and its copies at a larger scale."""
        g = math.gcd(self.columns, self.rows, *[v for tile in self.tiles for v in tile])
        scaled = Template(self.columns // g, self.rows // g, [(c // g, r // g, s // g) for c, r, s in self.tiles])
        return min(scaled.key(), scaled.transposed().key())

    def sides(self):
        return [s for _, _, s in self.tiles]


def validate(t, n):
    """The invariants of every template of the table; exits with a message when one fails."""
    where = f"{n} tiles, {t.columns}x{t.rows}"
    if len(t.tiles) != n:
        sys.exit(f"{where}: {len(t.tiles)} tiles")
    if not (1 <= t.columns <= MAX_GRID_SIDE and 1 <= t.rows <= MAX_GRID_SIDE):
        sys.exit(f"{where}: grid too large")
    cells = set()
    for c, r, s in t.tiles:
        if s < 1 or c + s > t.columns or r + s > t.rows:
            sys.exit(f"{where}: tile {c},{r},{s} outside the grid")
        for x in range(c, c + s):
            for y in range(r, r + s):
                if (x, y) in cells:
                    sys.exit(f"{where}: tiles overlap at {x},{y}")
                cells.add((x, y))
    sides = t.sides()
    if any(sides[i] < sides[i + 1] for i in range(n - 1)):
        sys.exit(f"{where}: sides increase")
    if t.covers != (len(cells) == t.columns * t.rows):
        sys.exit(f"{where}: coversGrid is wrong")
    if t.covers and all(s == 1 for s in sides):
        if [(c, r) for c, r, _ in t.tiles] != [(c, r) for r in range(t.rows) for c in range(t.columns)]:
            sys.exit(f"{where}: uniform grid not in row order")
    if not t.upright:
        sys.exit(f"{where}: every template may be used upright")


def uniform(n):
    out = []
    for r in range(1, n + 1):
        if n % r == 0:
            c = n // r
            if c >= r and c <= 16:
                out.append(Template(c, r, [(x, y, 1) for y in range(r) for x in range(c)], kind="uniform"))
    return out


def side2_rows(columns, counts, transposable, kind):
    """Rows of side-2 tiles, each row centred in a grid of `columns` cells (a row one tile
    shorter than the grid's width is shifted by one cell)."""
    tiles = []
    for y, count in enumerate(counts):
        offset = (columns - 2 * count) // 2
        if (columns - 2 * count) % 2 or offset < 0:
            sys.exit(f"rows {counts} do not centre in {columns} columns")
        tiles.extend((offset + 2 * i, 2 * y, 2) for i in range(count))
    return Template(columns, 2 * len(counts), tiles, transposable, kind)


STAGGERED = {
    8: [(6, [2, 3, 3])],
    10: [(8, [3, 4, 3])],
    11: [(8, [4, 3, 4])],
    13: [(10, [4, 5, 4])],
    14: [(8, [3, 4, 4, 3]), (10, [5, 4, 5])],
}

# Side-2 grids with shorter rows centred: the longer rows fill the width.
CENTRED = {
    17: [(18, [9, 8])],
    19: [(20, [10, 9])],
    22: [(10, [4, 5, 4, 5, 4]), (12, [5, 6, 6, 5])],
    23: [(10, [4, 5, 5, 5, 4]), (12, [6, 6, 6, 5]), (24, [12, 11])],
}

# Uniform grids whose four corner cells stay empty.
ROUNDED = {12: (4, 4), 16: (5, 4), 26: (6, 5), 31: (7, 5), 32: (6, 6)}


def rounded(columns, rows):
    corners = {(0, 0), (columns - 1, 0), (0, rows - 1), (columns - 1, rows - 1)}
    tiles = [(x, y, 1) for y in range(rows) for x in range(columns) if (x, y) not in corners]
    return Template(columns, rows, tiles, True, "rounded")


def hand_made_featured(n):
    out = []
    if n == 9:
        # One tile of side 2 at the top middle, eight single tiles around it.
        tiles = [(1, 0, 2), (0, 0, 1), (3, 0, 1), (0, 1, 1), (3, 1, 1), (0, 2, 1), (1, 2, 1), (2, 2, 1), (3, 2, 1)]
        out.append(Template(4, 3, tiles, False, "featured"))
    if n == 11:
        # One tile of side 4 in the middle, ten of side 2 around it; the corners stay empty.
        tiles = [(2, 2, 4)]
        tiles += [(x, 0, 2) for x in (1, 3, 5)] + [(x, 6, 2) for x in (1, 3, 5)]
        tiles += [(0, y, 2) for y in (2, 4)] + [(6, y, 2) for y in (2, 4)]
        out.append(Template(8, 8, tiles, True, "featured"))
    if n == 32:
        # Sixteen tiles of side 4 ringing a block of sixteen of side 3.
        tiles = [(4 + 3 * i, 4 + 3 * j, 3) for j in range(4) for i in range(4)]
        tiles += [(4 * i, 0, 4) for i in range(5)] + [(4 * i, 16, 4) for i in range(5)]
        tiles += [(0, 4 * j, 4) for j in (1, 2, 3)] + [(16, 4 * j, 4) for j in (1, 2, 3)]
        out.append(Template(20, 20, tiles, True, "featured"))
    return out


def featured_blocks(n):
    """Full templates built around one block of m equal tiles of side a (p columns, q rows): the
    other n - m tiles stand in strips of j columns beside the block (on its right, or on both
    sides) that are as high as the block, and in strips of i rows (below it, or above and below)
    that are as wide as the grid. The strip tiles have one side b < a, or, in the three-size
    forms, side b beside the block and a smaller side c in the rows. Yields (m, template,
    ranking key)."""
    for a in range(2, 9):
        for b in range(1, a):
            for c in range(1, b + 1):
                for p in range(1, n):
                    for q in range(1, n // p + 1):
                        m = p * q
                        if m >= n or (q * a) % b:
                            continue
                        per_column = q * a // b
                        for j in range(0, 9):
                            for i in range(0, 9):
                                for both in (False, True):
                                    t = strips(n, a, b, c, p, q, j, i, both, per_column)
                                    if t is None:
                                        continue
                                    ratio = Fraction(t.columns, t.rows)
                                    # Two sizes before three; the featured tiles about one size
                                    # larger than the rest; grids near the shapes of screens;
                                    # then small grids.
                                    sizes = 0 if c == b else 1
                                    size_step = 0 if Fraction(3, 2) <= Fraction(a, b) <= 3 else 1
                                    shape = 0 if ratio <= Fraction(4, 3) else 1 if ratio <= 2 else 2
                                    yield m, t, (sizes, size_step, shape, both, t.columns * t.rows, a, b, c, j, i)


def strips(n, a, b, c, p, q, j, i, both, per_column):
    if (i == 0 and j == 0) or (c != b and i == 0):
        return None
    sides = 2 if both else 1
    columns = p * a + sides * j * b
    rows = q * a + sides * i * c
    if i and columns % c:
        return None
    per_row = columns // c if i else 0
    if sides * (j * per_column + i * per_row) != n - p * q:
        return None
    if max(columns, rows) > MAX_GRID_SIDE:
        return None
    left = j * b if both else 0
    top = i * c if both else 0
    tiles = [(left + x * a, top + y * a, a) for y in range(q) for x in range(p)]
    column_starts = [left + p * a] + ([0] if both else [])
    for x0 in column_starts:
        tiles += [(x0 + x * b, top + y * b, b) for y in range(per_column) for x in range(j)]
    row_starts = [top + q * a] + ([0] if both else [])
    for y0 in row_starts:
        tiles += [(x * c, y0 + y * c, c) for y in range(i) for x in range(per_row)]
    t = Template(columns, rows, tiles, True, "featured")
    return t.transposed() if t.columns < t.rows else t


def featured_rows(n):
    """Templates with holes: a row of m equal tiles of side a over rows of the other tiles, of
    side b < a, as wide as the featured row; a last, shorter row is centred. Yields (m, template,
    ranking key)."""
    for a in range(2, 5):
        for b in range(1, a):
            for m in range(1, n):
                width = m * a
                if width % b or width > MAX_GRID_SIDE:
                    continue
                per_row = width // b
                k = n - m
                full_rows, last = divmod(k, per_row)
                if last and (width - last * b) % 2:
                    continue
                rows = a + b * (full_rows + (1 if last else 0))
                if rows > MAX_GRID_SIDE:
                    continue
                tiles = [(x * a, 0, a) for x in range(m)]
                tiles += [(x * b, a + y * b, b) for y in range(full_rows) for x in range(per_row)]
                offset = (width - last * b) // 2
                tiles += [(offset + x * b, a + full_rows * b, b) for x in range(last)]
                t = Template(width, rows, tiles, True, "featured")
                if t.columns < t.rows:
                    t = t.transposed()
                yield m, t, (2, 0, 0, False, t.columns * t.rows, a, b, b, 0, 0)


def build_list(n):
    wanted = LIST_LENGTHS[n - 1]
    chosen = []
    seen = set()

    def take(t):
        k = t.canonical()
        if k in seen:
            return False
        seen.add(k)
        chosen.append(t)
        return True

    for t in uniform(n):
        take(t)
    for columns, counts in STAGGERED.get(n, []):
        take(side2_rows(columns, counts, False, "staggered"))
    for columns, counts in CENTRED.get(n, []):
        take(side2_rows(columns, counts, True, "rounded"))
    if n in ROUNDED:
        take(rounded(*ROUNDED[n]))
    for t in hand_made_featured(n):
        take(t)
    if len(chosen) > wanted:
        sys.exit(f"{n} tiles: {len(chosen)} required templates, room for {wanted}")

    # The rest: featured arrangements, taken in rounds so that every featured count m gets its
    # best template before any gets its second.
    by_featured = {}
    for family in (featured_blocks, featured_rows):
        for m, t, rank in family(n):
            by_featured.setdefault(m, []).append((rank, t))
    for m in by_featured:
        by_featured[m].sort(key=lambda e: e[0])
    cursor = {m: 0 for m in by_featured}
    while len(chosen) < wanted:
        progressed = False
        for m in sorted(by_featured):
            if len(chosen) == wanted:
                break
            candidates = by_featured[m]
            while cursor[m] < len(candidates):
                t = candidates[cursor[m]][1]
                cursor[m] += 1
                if take(t):
                    progressed = True
                    break
        if not progressed:
            sys.exit(f"{n} tiles: only {len(chosen)} templates found, {wanted} wanted")

    chosen.sort(key=lambda t: (Fraction(t.columns, t.rows), t.columns * t.rows))
    return chosen


def hand_made(n):
    out = []
    for count, columns, rows, covers, transposable, text in HAND_MADE:
        if count != n:
            continue
        tiles = [tuple(int(v) for v in item.split(",")) for item in text.split()]
        t = Template(columns, rows, [], transposable)
        t.tiles = tiles  # kept exactly as written, in their own order
        t.covers = covers
        out.append(t)
    return out


def generate(lists):
    out = []
    out.append("// Generated by tools/gen_layout_templates.py. Do not edit: change the generator and run it again.")
    out.append("// For every tile count from 1 to 32, the templates that the layout maker tries, in order.")
    out.append('#include "Utils/ZelLayoutMaker.h"')
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("constexpr bool F = false;")
    out.append("constexpr bool T = true;")
    out.append("")
    for n, templates in enumerate(lists, start=1):
        for index, t in enumerate(templates, start=1):
            tiles = ", ".join(f"{{{c}, {r}, {s}}}" for c, r, s in t.tiles)
            out.append(f"constexpr ZelLayoutTemplateTile kTiles{n}_{index}[{n}] = {{{tiles}}};")
        out.append(f"constexpr ZelLayoutTemplate kList{n}[{len(templates)}] = {{")
        for index, t in enumerate(templates, start=1):
            flags = f"{'T' if t.covers else 'F'}, {'T' if t.upright else 'F'}, {'T' if t.transposable else 'F'}"
            out.append(f"    {{{t.columns}, {t.rows}, {flags}, kTiles{n}_{index}}},")
        out.append("};")
        out.append("")
    out.append("} // namespace")
    out.append("")
    out.append(f"const ZelLayoutTemplateList zelLayoutTemplateLists_[{MAX_TILES + 1}] = {{")
    out.append("    {0, nullptr},")
    for n, templates in enumerate(lists, start=1):
        out.append(f"    {{{len(templates)}, kList{n}}},")
    out.append("};")
    return "\n".join(out) + "\n"


def check_file(path, text):
    with open(path, encoding="utf-8") as f:
        if f.read() != text:
            sys.exit(f"{os.path.normpath(path)} is not what the generator writes: run it again")
    print(f"{os.path.normpath(path)} is up to date")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=os.path.join(here, "..", "src", "Utils", "ZelLayoutTemplates.cpp"))
    parser.add_argument("--list", action="store_true", help="print the lists instead of writing them")
    parser.add_argument("--check", action="store_true", help="fail when the file differs from what would be written")
    args = parser.parse_args()
    lists = []
    for n in range(1, MAX_TILES + 1):
        templates = hand_made(n) if n <= 7 else build_list(n)
        if len(templates) != LIST_LENGTHS[n - 1]:
            sys.exit(f"{n} tiles: {len(templates)} templates, {LIST_LENGTHS[n - 1]} wanted")
        for t in templates:
            validate(t, n)
        lists.append(templates)
    if args.list:
        for n, templates in enumerate(lists, start=1):
            for index, t in enumerate(templates, start=1):
                flags = ("full" if t.covers else "holes") + ("" if t.transposable else ", upright only")
                print(f"{n:2} {index:2} {t.columns}x{t.rows} {t.kind or 'hand-made'} ({flags}): "
                      + " ".join(f"{c},{r},{s}" for c, r, s in t.tiles))
        return
    if args.check:
        check_file(args.out, generate(lists))
        return
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(generate(lists))
    print(f"wrote {os.path.normpath(args.out)}: {sum(len(x) for x in lists)} templates")


if __name__ == "__main__":
    main()
