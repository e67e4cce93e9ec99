#!/usr/bin/env python3
"""library.exports: every symbol that the shared library exports belongs to its interface.

A name fails when it ends in "_" (internal), is mangled (C++), is one of the Android platform's
own (__android_*, provided by the system on a device), or is declared by none of the installed
headers (the JNI entry points, Java_* and JNI_OnLoad/JNI_OnUnload, are the Java side's
interface). Declarations are read from the headers as a C program sees them: the C preprocessor
expands them (the container families declare their operations through macros), and only the
text that comes from an installed header counts.

  check_exports.py --lib <libtesmoclient.so> --cc <C compiler> [-I <dir>]... [--allow-prefix P]...
                   <header>...
"""
import argparse
import os
import re
import subprocess
import sys


def exported(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def declared(cc, include_dirs, headers):
    paths = {}
    for h in headers:
        for d in include_dirs:
            p = os.path.join(d, h)
            if os.path.exists(p):
                paths[os.path.realpath(p)] = h
                break
        else:
            sys.exit(f"installed header {h} not found in {include_dirs}")
    source = "".join(f'#include "{h}"\n' for h in headers)
    cmd = [cc, "-std=c11", "-E", "-x", "c", "-"] + [f"-I{d}" for d in include_dirs]
    text = subprocess.run(cmd, input=source, check=True, capture_output=True, text=True).stdout
    names = set()
    current = None
    marker = re.compile(r'^# \d+ "([^"]+)"')
    for line in text.splitlines():
        m = marker.match(line)
        if m:
            current = paths.get(os.path.realpath(m.group(1))) if os.path.exists(m.group(1)) else None
            continue
        if current is not None:
            names.update(re.findall(r"[A-Za-z_]\w*", line))
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", required=True)
    ap.add_argument("--cc", required=True)
    ap.add_argument("-I", dest="include_dirs", action="append", default=[])
    ap.add_argument("--allow-prefix", action="append", default=[],
                    help="names a sanitizer's instrumentation adds (for instrumented builds only)")
    ap.add_argument("headers", nargs="+")
    args = ap.parse_args()

    names = exported(args.lib)
    interface = declared(args.cc, args.include_dirs, args.headers)
    bad = []
    for n in sorted(names):
        if any(n.startswith(p) for p in args.allow_prefix):
            continue
        if n.endswith("_"):
            bad.append((n, "internal name (trailing '_')"))
        elif n.startswith("_Z"):
            bad.append((n, "C++ name"))
        elif "__android_" in n:
            bad.append((n, "platform function (the system's on a device)"))
        elif n.startswith("Java_") or n in ("JNI_OnLoad", "JNI_OnUnload"):
            continue  # the JNI entry points, the Java side's interface
        elif n not in interface:
            bad.append((n, "declared by no installed header"))
    print(f"{len(names)} exported symbols, {len(args.headers)} installed headers")
    for n, why in bad:
        print(f"not part of the interface: {n}: {why}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
