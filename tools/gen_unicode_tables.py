#!/usr/bin/env python3
"""Writes src/Utils/ZelUnicodeTables.cpp, the constant tables of the Unicode mapping and NFC
normalisation, from the Unicode Character Database files.

The tables describe the database of version 7.0.0. A newer database serves as well: only code
points whose age (DerivedAge.txt) is 7.0 or earlier are taken, and the stability policies of
the Unicode Standard keep their properties as they were in 7.0.0. The generator checks the
sizes and counts that the normalisation code and its users rely on and fails when the data does
not give them.

It runs at development time, with the standard library only:
    tools/gen_unicode_tables.py [--ucd /usr/share/unicode] [--out src/Utils/ZelUnicodeTables.cpp]
"""

import argparse
import os
import sys

MAX_AGE = (7, 0)
BLOCK = 128

# What the 7.0.0 data gives; the generated tables must show exactly this.
EXPECTED = {
    "mapping_blocks": 562,
    "mapping_entries": 1380,
    "mapping_by_length": {1: 1276, 2: 88, 3: 16},
    "decomposition_blocks": 1525,
    "decomposition_entries": 2060,
    "combining_blocks": 978,
    "combining_nonzero": 745,
    "quick_check_blocks": 1525,
    "quick_check_no": 1120,
    "quick_check_maybe": 110,
    "composition_index_blocks": 556,
    "composition_firsts": 376,
    "composition_seconds": 62,
    "composition_pairs": 940,
    "space_blocks": 97,
    "space_entries": 13,
}


def parse_ranges(path, handle):
    """Calls handle(first, last, fields) for every data line of a UCD property file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            span = fields[0].split("..")
            first = int(span[0], 16)
            last = int(span[-1], 16)
            handle(first, last, fields[1:])


def load(ucd):
    ages = {}

    def on_age(first, last, fields):
        major, minor = fields[0].split(".")
        for cp in range(first, last + 1):
            ages[cp] = (int(major), int(minor))

    parse_ranges(os.path.join(ucd, "DerivedAge.txt"), on_age)

    def old(cp):
        return cp in ages and ages[cp] <= MAX_AGE

    ccc = {}
    decomposition = {}  # cp -> (type or None, [code points])
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            if not old(cp):
                continue
            if int(fields[3]):
                ccc[cp] = int(fields[3])
            if fields[5]:
                parts = fields[5].split()
                kind = None
                if parts[0].startswith("<"):
                    kind = parts[0][1:-1]
                    parts = parts[1:]
                decomposition[cp] = (kind, [int(x, 16) for x in parts])

    folding = {}
    with open(os.path.join(ucd, "CaseFolding.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, status, mapping = [x.strip() for x in line.split(";")[:3]]
            if status in ("C", "F") and old(int(code, 16)):
                folding[int(code, 16)] = [int(x, 16) for x in mapping.split()]

    quick_check = {}
    exclusions = set()

    def on_norm(first, last, fields):
        if fields[0] == "NFC_QC":
            value = {"N": 2, "M": 1}[fields[1]]
            for cp in range(first, last + 1):
                if old(cp):
                    quick_check[cp] = value
        elif fields[0] == "Full_Composition_Exclusion":
            for cp in range(first, last + 1):
                if old(cp):
                    exclusions.add(cp)

    parse_ranges(os.path.join(ucd, "DerivedNormalizationProps.txt"), on_norm)
    return ccc, decomposition, folding, quick_check, exclusions


def build(ccc, decomposition, folding, quick_check, exclusions):
    mapping = {}
    for cp in sorted(set(decomposition) | set(folding)):
        kind, parts = decomposition.get(cp, (None, None))
        width_folded = parts if kind in ("wide", "narrow") else [cp]
        folded = []
        for x in width_folded:
            folded.extend(folding.get(x, [x]))
        if folded != [cp]:
            mapping[cp] = folded

    canonical = {cp: parts for cp, (kind, parts) in decomposition.items() if kind is None}

    pairs = {}
    for cp, parts in canonical.items():
        if len(parts) == 2 and cp not in exclusions:
            pairs[tuple(parts)] = cp
    firsts = sorted({a for a, _ in pairs})
    seconds = sorted({b for _, b in pairs})
    if set(firsts) & set(seconds):
        sys.exit("a code point is both the first and the second of composition pairs")
    composition_index = {}
    for row, a in enumerate(firsts):
        composition_index[a] = row + 1
    for column, b in enumerate(seconds):
        composition_index[b] = ~column
    rows = []
    for a in firsts:
        columns = [0] * len(seconds)
        for column, b in enumerate(seconds):
            columns[column] = pairs.get((a, b), 0)
        while columns and columns[-1] == 0:
            columns.pop()
        rows.append(columns)

    spaces = {cp for cp, (kind, parts) in decomposition.items() if parts == [0x20]}

    return {
        "mapping": mapping,
        "canonical": canonical,
        "ccc": ccc,
        "quick_check": quick_check,
        "composition_index": composition_index,
        "rows": rows,
        "pairs": pairs,
        "firsts": firsts,
        "seconds": seconds,
        "spaces": spaces,
    }


def blocks_for(keys):
    return max(keys) // BLOCK + 1


def check(t):
    mapping_lengths = {}
    for v in t["mapping"].values():
        mapping_lengths[len(v)] = mapping_lengths.get(len(v), 0) + 1
    qc = list(t["quick_check"].values())
    got = {
        "mapping_blocks": blocks_for(t["mapping"]),
        "mapping_entries": len(t["mapping"]),
        "mapping_by_length": mapping_lengths,
        "decomposition_blocks": blocks_for(t["canonical"]),
        "decomposition_entries": len(t["canonical"]),
        "combining_blocks": blocks_for(t["ccc"]),
        "combining_nonzero": len(t["ccc"]),
        "quick_check_blocks": max(blocks_for(t["quick_check"]), blocks_for(t["canonical"])),
        "quick_check_no": qc.count(2),
        "quick_check_maybe": qc.count(1),
        "composition_index_blocks": blocks_for(t["composition_index"]),
        "composition_firsts": len(t["firsts"]),
        "composition_seconds": len(t["seconds"]),
        "composition_pairs": len(t["pairs"]),
        "space_blocks": blocks_for(t["spaces"]),
        "space_entries": len(t["spaces"]),
    }
    bad = [f"{k}: expected {EXPECTED[k]}, got {got[k]}" for k in EXPECTED if got[k] != EXPECTED[k]]
    if bad:
        sys.exit("the database does not give the expected tables:\n  " + "\n  ".join(bad))


class Writer:
    def __init__(self):
        self.out = []

    def line(self, text=""):
        self.out.append(text)

    def values(self, items, indent="    ", width=110):
        row = indent
        for item in items:
            piece = item + ","
            if len(row) + len(piece) + 1 > width and row.strip():
                self.out.append(row.rstrip())
                row = indent
            row += piece + " "
        if row.strip():
            self.out.append(row.rstrip())


def emit_two_stage(w, name, element_type, block_count, entries_per_block, block_entries, kind):
    """block_entries(b) gives the list of entries_per_block C expressions of block b, or None
    when the block holds no entry. Identical blocks are written once."""
    seen = {}
    order = []
    refs = []
    for b in range(block_count):
        entries = block_entries(b)
        if entries is None:
            refs.append("kEmpty" + kind)
            continue
        key = tuple(entries)
        if key not in seen:
            seen[key] = f"k{kind}Block{len(seen)}"
            order.append((seen[key], entries))
        refs.append(seen[key])
    for block_name, entries in order:
        w.line(f"constexpr {element_type} {block_name}[{entries_per_block}] = {{")
        w.values(entries)
        w.line("};")
    return refs


def generate(t):
    w = Writer()
    w.line("// Generated by tools/gen_unicode_tables.py from the Unicode Character Database, keeping the")
    w.line("// code points of age 7.0 or earlier. Do not edit: change the generator and run it again.")
    w.line('#include "Utils/ZelUnicodeTables.h"')
    w.line()
    w.line("namespace {")
    w.line()

    # Mapping and decomposition strings share one pool of zero-terminated arrays.
    pool = []
    offsets = {}

    def intern(seq):
        key = tuple(seq)
        if key not in offsets:
            offsets[key] = len(pool)
            pool.extend(seq)
            pool.append(0)
        return offsets[key]

    for cp in sorted(t["mapping"]):
        intern(t["mapping"][cp])
    for cp in sorted(t["canonical"]):
        intern(t["canonical"][cp])
    w.line("// Zero-terminated code point strings of the mapping and decomposition tables.")
    w.line(f"constexpr ZelUint kPool[{len(pool)}] = {{")
    w.values([f"0x{x:X}" if x else "0" for x in pool])
    w.line("};")
    w.line()
    w.line("#define Z nullptr")
    w.line("#define P(offset) (kPool + (offset))")
    w.line()

    def string_blocks(table):
        def entries(b):
            cps = range(b * BLOCK, (b + 1) * BLOCK)
            if not any(cp in table for cp in cps):
                return None
            return [f"P({offsets[tuple(table[cp])]})" if cp in table else "Z" for cp in cps]
        return entries

    def small_blocks(table, fmt):
        def entries(b):
            cps = range(b * BLOCK, (b + 1) * BLOCK)
            if not any(cp in table for cp in cps):
                return None
            return [fmt(table.get(cp, 0)) for cp in cps]
        return entries

    def packed_blocks(table, bits):
        per_byte = 8 // bits

        def entries(b):
            cps = list(range(b * BLOCK, (b + 1) * BLOCK))
            if not any(cp in table for cp in cps):
                return None
            out = []
            for i in range(0, BLOCK, per_byte):
                byte = 0
                for k in range(per_byte):
                    byte |= (table.get(cps[i + k], 0) & ((1 << bits) - 1)) << (k * bits)
                out.append(f"0x{byte:02X}")
            return out
        return entries

    w.line("constexpr const ZelUint *kEmptyStr[128] = {};")
    w.line("constexpr ZelUint8 kEmptyU8[128] = {};")
    w.line("constexpr ZelInt16 kEmptyI16[128] = {};")
    w.line("constexpr ZelUint16 kEmptyU16[128] = {};")
    w.line()

    tables = []
    refs = emit_two_stage(w, "zelUnicodeMappingTable_", "const ZelUint *", EXPECTED["mapping_blocks"], 128,
                          string_blocks(t["mapping"]), "Str")
    tables.append(("const ZelUint *const *const zelUnicodeMappingTable_", refs))
    w.line()
    refs = emit_two_stage(w, "zelUnicodeDecompositionMappingTable_", "const ZelUint *",
                          EXPECTED["decomposition_blocks"], 128, string_blocks(t["canonical"]), "Dec")
    tables.append(("const ZelUint *const *const zelUnicodeDecompositionMappingTable_",
                   [r.replace("kEmptyDec", "kEmptyStr") for r in refs]))
    w.line()
    refs = emit_two_stage(w, "zelUnicodeCombiningClassTable_", "ZelUint8", EXPECTED["combining_blocks"], 128,
                          small_blocks(t["ccc"], str), "Ccc")
    tables.append(("const ZelUint8 *const zelUnicodeCombiningClassTable_",
                   [r.replace("kEmptyCcc", "kEmptyU8") for r in refs]))
    w.line()
    refs = emit_two_stage(w, "zelUnicodeNfcQuickCheckTable_", "ZelUint8", EXPECTED["quick_check_blocks"], 32,
                          packed_blocks(t["quick_check"], 2), "Qc")
    tables.append(("const ZelUint8 *const zelUnicodeNfcQuickCheckTable_",
                   [r.replace("kEmptyQc", "kEmptyU8") for r in refs]))
    w.line()
    # The combining class and the quick check together, for the normaliser's one lookup per code
    # point: the class in the low byte, the quick-check value above it.
    nfc = dict(t["ccc"])
    for cp, q in t["quick_check"].items():
        nfc[cp] = nfc.get(cp, 0) | (q << 8)
    refs = emit_two_stage(w, "zelUnicodeNfcPropertiesTable_", "ZelUint16", EXPECTED["quick_check_blocks"], 128,
                          small_blocks({cp: v for cp, v in nfc.items() if v}, str), "Nfc")
    tables.append(("const ZelUint16 *const zelUnicodeNfcPropertiesTable_",
                   [r.replace("kEmptyNfc", "kEmptyU16") for r in refs]))
    w.line()
    refs = emit_two_stage(w, "zelUnicodeCompositionIndexTable_", "ZelInt16", EXPECTED["composition_index_blocks"],
                          128, small_blocks(t["composition_index"], str), "Ci")
    tables.append(("const ZelInt16 *const zelUnicodeCompositionIndexTable_",
                   [r.replace("kEmptyCi", "kEmptyI16") for r in refs]))
    w.line()
    refs = emit_two_stage(w, "zelUnicodeSpaceTable_", "ZelUint8", EXPECTED["space_blocks"], 16,
                          packed_blocks({cp: 1 for cp in t["spaces"]}, 1), "Sp")
    tables.append(("const ZelUint8 *const zelUnicodeSpaceTable_",
                   [r.replace("kEmptySp", "kEmptyU8") for r in refs]))
    w.line()

    w.line("// Composites of each first code point, indexed by the column of the second code point.")
    for row, columns in enumerate(t["rows"]):
        w.line(f"constexpr ZelUint kRow{row}[{len(columns)}] = {{")
        w.values([f"0x{x:X}" if x else "0" for x in columns])
        w.line("};")
    w.line()
    w.line("} // namespace")
    w.line()

    for decl, refs in tables:
        w.line(f"{decl}[{len(refs)}] = {{")
        w.values(refs)
        w.line("};")
        w.line()
    w.line(f"const ZelUnicodeCompositionRow zelUnicodeCompositionMappingTable_[{len(t['rows'])}] = {{")
    w.values([f"{{kRow{row}, {len(columns)}}}" for row, columns in enumerate(t["rows"])])
    w.line("};")
    w.line(f"const ZelSizeT zelUnicodeCompositionMappingTableSize_ = {len(t['rows'])};")
    w.line()
    w.line("#undef P")
    w.line("#undef Z")
    return "\n".join(w.out) + "\n"


def check_file(path, text):
    with open(path, encoding="utf-8") as f:
        if f.read() != text:
            sys.exit(f"{os.path.normpath(path)} is not what the generator writes: run it again")
    print(f"{os.path.normpath(path)} is up to date")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ucd", default="/usr/share/unicode", help="folder of the Unicode Character Database files")
    parser.add_argument("--out", default=os.path.join(here, "..", "src", "Utils", "ZelUnicodeTables.cpp"))
    parser.add_argument("--check", action="store_true", help="fail when the file differs from what would be written")
    args = parser.parse_args()
    t = build(*load(args.ucd))
    check(t)
    text = generate(t)
    if args.check:
        check_file(args.out, text)
        return
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"wrote {os.path.normpath(args.out)}: {len(t['mapping'])} mappings, {len(t['canonical'])} decompositions, "
          f"{len(t['ccc'])} combining classes, {len(t['pairs'])} composition pairs")


if __name__ == "__main__":
    main()
