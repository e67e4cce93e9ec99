#!/usr/bin/env python3
"""The schema generator writes byte for byte what it wrote when its expectations were captured,
for every schema of the source tree (schemas/, the test schemas of tests/ and the accepted and
refused schemas of tests/xsd) and every form of its command: the code as the build asks for it
(with the build's settings), the code with --export, the code without settings of a schema that
names a build setting, --deps and --validation-copies. What is compared for each run: its exit
status, what it printed and every file it wrote (the source tree's path and the output folder
written as <root> and <out>, so that the expectations hold in any clone).

    check_generated.py ROOT GENERATOR EXPECTED      every output has the digest EXPECTED lists
    check_generated.py ROOT GENERATOR --against OLD every output is the one OLD writes
    check_generated.py ROOT GENERATOR --capture EXPECTED

EXPECTED (tests/xsd/generated.sha256) holds one line per output, "<sha256> <form> <schema>
<output>". A change to the generator that is meant to change generated code captures the
expectations again (--capture) and commits them with the change: the file's diff names every
output that changed. The outputs of a schema added since the last capture are listed as not
captured (they fail nothing); a capture pins them too. --against compares two generators' outputs in full and shows the first
lines that differ; it is how a generator's old copy checks a move of its code.
"""

import concurrent.futures
import difflib
import hashlib
import os
import subprocess
import sys
import tempfile

# The build's settings (cmake/ZelXsd.cmake, with its default namespace prefix).
BUILD_SETTINGS = ["--set", "xmpp-token-namespace=urn:tesmo:xmpp:token-auth:0",
                  "--set", "conference-message-namespace=http://tesmo.invalid/ZelCsConfMsgParser.xsd",
                  "--set", "conference-data-namespace=http://tesmo.invalid/ZelCsConfDataParser.xsd",
                  "--set", "epmp-namespace=http://tesmo.invalid/ZelCsEpmpParser.xsd"]
SCHEMA_FOLDERS = ["schemas", "tests"]


def schemas_of(root):
    """Every .xsd below the schema folders, relative to root, in a stable order."""
    out = []
    for top in SCHEMA_FOLDERS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            out += [os.path.relpath(os.path.join(folder, f), root) for f in files if f.endswith(".xsd")]
    return sorted(out)


def runs_of(root, schema):
    """(form, arguments) of each run of one schema; the output folder is written {out}."""
    path = os.path.join(root, schema)
    runs = [("code", BUILD_SETTINGS + [path, "{out}"]),
            ("export", BUILD_SETTINGS + ["--export", path, "{out}"]),
            ("deps", ["--deps", path]),
            ("copies", ["--validation-copies", path, "{out}"])]
    with open(path, encoding="utf-8", errors="replace") as f:
        if "namespace-setting" in f.read():
            runs.append(("unset", [path, "{out}"]))
    return runs


def run(root, generator, args):
    """{output name: bytes} of one run: ":status", ":stdout", ":stderr" and each written file."""
    with tempfile.TemporaryDirectory() as out:
        done = subprocess.run([sys.executable, "-S", generator] + [a.replace("{out}", out) for a in args],
                              capture_output=True, timeout=300)

        def plain(data):
            return data.replace(out.encode(), b"<out>").replace(root.encode(), b"<root>")

        outputs = {":status": str(done.returncode).encode(), ":stdout": plain(done.stdout),
                   ":stderr": plain(done.stderr)}
        for folder, _, files in os.walk(out):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    outputs[os.path.relpath(os.path.join(folder, name), out)] = plain(f.read())
    return outputs


def all_outputs(root, generator):
    """{(form, schema, output): bytes} of every run of every schema."""
    cases = [(form, schema, args) for schema in schemas_of(root) for form, args in runs_of(root, schema)]
    workers = int(os.environ.get("ZEL_GENERATOR_JOBS", "4"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        done = list(pool.map(lambda c: run(root, generator, c[2]), cases))
    return {(form, schema, name): data
            for (form, schema, _), outputs in zip(cases, done) for name, data in outputs.items()}


def digests(outputs):
    """{"<form> <schema> <output>": sha256} of every output."""
    return {"%s %s %s" % key: hashlib.sha256(data).hexdigest() for key, data in outputs.items()}


def against(root, generator, old):
    mine, theirs = all_outputs(root, generator), all_outputs(root, old)
    faults = 0
    for key in sorted(set(mine) | set(theirs)):
        if mine.get(key) == theirs.get(key):
            continue
        faults += 1
        print("DIFFERS %s %s %s" % key)
        if faults <= 3 and key in mine and key in theirs:
            diff = difflib.unified_diff(theirs[key].decode(errors="replace").splitlines(),
                                        mine[key].decode(errors="replace").splitlines(), "old", "new", lineterm="", n=1)
            print("\n".join(list(diff)[:40]))
    schemas = len({schema for _, schema, _ in mine})
    print("%d outputs of %d schemas compared, %d differ" % (len(set(mine) | set(theirs)), schemas, faults))
    return 1 if faults else 0


def check(root, generator, expected):
    want = {}
    with open(expected, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                digest, key = line.rstrip("\n").split(" ", 1)
                want[key] = digest
    got = digests(all_outputs(root, generator))
    faults = new = 0
    for key in sorted(set(got) | set(want)):
        if key not in want:
            # A schema added since the capture: listed, and pinned by the next capture.
            print("NOT CAPTURED %s" % key)
            new += 1
            continue
        if key not in got:
            print("MISSING %s" % key)
        elif got[key] != want[key]:
            print("DIFFERS %s" % key)
        else:
            continue
        faults += 1
    schemas = len({key.split(" ")[1] for key in got})
    print("%d outputs of %d schemas checked against %s, %d differ, %d not captured yet"
          % (len(got), schemas, os.path.basename(expected), faults, new))
    return 1 if faults else 0


def capture(root, generator, expected):
    got = digests(all_outputs(root, generator))
    with open(expected, "w", encoding="utf-8") as f:
        f.write("".join("%s %s\n" % (got[key], key) for key in sorted(got)))
    print("%d outputs captured in %s" % (len(got), expected))
    return 0


def main(argv):
    if len(argv) == 5 and argv[3] == "--against":
        return against(os.path.abspath(argv[1]), argv[2], argv[4])
    if len(argv) == 5 and argv[3] == "--capture":
        return capture(os.path.abspath(argv[1]), argv[2], argv[4])
    if len(argv) == 4:
        return check(os.path.abspath(argv[1]), argv[2], argv[3])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
