#!/usr/bin/env python3
"""Writes the user-interface font files that the font tests read, into the given folder.

    make_tsf_fixtures.py OUTDIR

Layout of a font file (little-endian): "TSF!", version (u32), descent and ascent (s16, 12
fraction bits), the default glyph's offset (u32), 512 page offsets (u32, 0 for none); a page is
128 glyph offsets (u32, 0 for none); a glyph is left, bottom, right, top, advance (s16, 12
fraction bits), a triangle count (u16) and 6 bytes a triangle.

good.tsf      descent -0.25, ascent 0.75; default glyph of 1 triangle; page 0 with U+0020 (no
              triangles), U+0041 (2 triangles); page 2 with U+0100 (1 triangle); page 511 with
              U+FFFF (1 triangle); U+0043 last in the file, its mesh cut short (5 triangles
              announced, 1 present)
badmagic.tsf  good.tsf with "TSF?" as magic
version2.tsf  good.tsf with version 2
cutpages.tsf  good.tsf cut inside the page table
farpage.tsf   good.tsf with page 3 pointing past the end of the file
farglyph.tsf  good.tsf with a glyph of page 0 pointing past the end of the file
"""

import os
import struct
import sys


def q12(v):
    return int(round(v * 4096))


def glyph(box, advance, triangles, announced=None):
    data = struct.pack("<5h", *(q12(v) for v in box), q12(advance))
    count = len(triangles) if announced is None else announced
    data += struct.pack("<H", count)
    for t in triangles:
        data += bytes(t)
    return data


def good():
    header_size = 16 + 4 * 512
    body = bytearray()

    def place(blob):
        offset = header_size + len(body)
        body.extend(blob)
        return offset

    default = place(glyph((0.1, 0.0, 0.5, 0.6), 0.55, [(0, 0, 255, 0, 0, 255)]))
    pages = [0] * 512
    page0 = [0] * 128
    page0[0x20] = place(glyph((0, 0, 0, 0), 0.25, []))
    page0[0x41] = place(glyph((0.0, 0.0, 0.7, 0.72), 0.7, [(0, 0, 128, 255, 255, 0), (64, 100, 192, 100, 128, 160)]))
    page2 = [0] * 128
    page2[0x00] = place(glyph((0.05, 0.0, 0.65, 0.9), 0.7, [(0, 0, 255, 0, 128, 255)]))
    page511 = [0] * 128
    page511[0x7F] = place(glyph((0.0, -0.1, 0.5, 0.5), 0.6, [(0, 0, 255, 255, 0, 255)]))
    pages[0] = place(struct.pack("<128I", *page0))
    pages[2] = place(struct.pack("<128I", *page2))
    pages[511] = place(struct.pack("<128I", *page511))
    # Last: U+0043, whose page entry must exist before its offset is known, so page 0 is
    # rewritten in place once the glyph is placed.
    page0[0x43] = place(glyph((0.0, 0.0, 0.6, 0.7), 0.65, [(0, 0, 255, 0, 128, 255)], announced=5))
    at = pages[0] - header_size
    body[at:at + 512] = struct.pack("<128I", *page0)
    header = b"TSF!" + struct.pack("<IhhI", 1, q12(-0.25), q12(0.75), default) + struct.pack("<512I", *pages)
    return bytearray(header + body), pages, page0


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    data, pages, page0 = good()
    files = {"good.tsf": data}
    files["badmagic.tsf"] = b"TSF?" + data[4:]
    files["version2.tsf"] = data[:4] + struct.pack("<I", 2) + data[8:]
    files["cutpages.tsf"] = data[:16 + 4 * 300]
    far = bytearray(data)
    struct.pack_into("<I", far, 16 + 4 * 3, len(data) + 64)
    files["farpage.tsf"] = far
    far = bytearray(data)
    struct.pack_into("<I", far, pages[0] + 4 * 0x42, len(data) - 4)
    files["farglyph.tsf"] = far
    for name, blob in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(blob))


if __name__ == "__main__":
    main()
