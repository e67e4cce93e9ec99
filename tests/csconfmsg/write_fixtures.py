#!/usr/bin/env python3
"""Conference message documents written by a writer that is not ours (xml.etree): one per kind
of received message, each in plain, escaped, prefixed and foreign-namespace variants.

    write_fixtures.py NAMESPACE OUTDIR

Writes OUTDIR/<kind>-<variant>.xml. The plain, escaped and prefixed variants are valid documents
of the schema; the foreign variant adds a child in another namespace to the alternative, which
the wildcard keeps."""

import os
import sys
import xml.etree.ElementTree as ET

# (kind, alternative element, its children in order as (name, text)).
KINDS = [
    ("camera", "Camera", [("CameraId", "cam<1>&\"2\""), ("Command", "Start"), ("Pan", "Left"), ("Tilt", "Down"),
                          ("Zoom", "Out"), ("Focus", "In"), ("Timeout", "1500"), ("Val", "4294967295")]),
    ("visca", "Visca", [("CameraId", "v1"), ("MsgType", "Response"), ("Msg", "gQEEBwL/")]),
    ("blockmedia", "BlockMedia", [("Stream", "Share"), ("Block", "true"), ("Broadcast", "false")]),
    ("mediaoff", "MediaOff", [("Stream", "Audio"), ("Off", "true")]),
]


def document(ns, alternative, children, variant):
    q = (lambda n: "{%s}%s" % (ns, n))
    root = ET.Element(q("ConfMsgMessage"))
    ET.SubElement(root, q("Version")).text = "1.0.2"
    ET.SubElement(root, q("MessageId")).text = "42"
    alt = ET.SubElement(root, q(alternative))
    for name, text in children:
        ET.SubElement(alt, q(name)).text = text
    if variant == "foreign":
        ET.SubElement(alt, "{urn:example:other}Extra").text = "kept"
    if variant == "prefixed":
        ET.register_namespace("cm", ns)
    else:
        ET.register_namespace("", ns)
    text = ET.tostring(root, encoding="unicode")
    if variant == "escaped":
        # Every text character written as a character reference.
        out, inside, reference = [], False, False
        for c in text:
            if c == "<":
                inside = True
            elif c == "&":
                reference = True
            if not inside and not reference and c.isalnum():
                out.append("&#%d;" % ord(c))
            else:
                out.append(c)
            if c == ">":
                inside = False
            elif c == ";":
                reference = False
        text = "".join(out)
    return text


def main(argv):
    ns, outdir = argv[1], argv[2]
    os.makedirs(outdir, exist_ok=True)
    for kind, alternative, children in KINDS:
        for variant in ("plain", "escaped", "prefixed", "foreign"):
            with open(os.path.join(outdir, "%s-%s.xml" % (kind, variant)), "w", encoding="utf-8") as f:
                f.write(document(ns, alternative, children, variant))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
