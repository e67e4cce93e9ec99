"""Reads XML documents, one a line, from the file named by the first argument, with Python's
own XML reader, and prints for each "DOC" and the expanded names ({namespace}local) of its
elements in document order, or "ERROR" and the reader's message; then "END". The first line,
"PORT 0", tells the test's peer runner that the peer is up (it listens on nothing)."""
import sys
import xml.etree.ElementTree as ET

print("PORT 0", flush=True)
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\n")
        if not line:
            continue
        try:
            root = ET.fromstring(line)
            print("DOC " + " ".join(e.tag for e in root.iter()), flush=True)
        except ET.ParseError as e:
            print("ERROR %s" % e, flush=True)
print("END", flush=True)
