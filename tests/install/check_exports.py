#!/usr/bin/env python3
"""library.exports: the shared library exports its interface, the whole interface and nothing else.

An exported name fails when it ends in "_" (internal), is mangled (C++), is one of the Android
platform's own (__android_*, provided by the system on a device), or is declared by none of the
installed headers (the JNI entry points, Java_* and JNI_OnLoad/JNI_OnUnload, are the Java side's
interface).

The other way round, a C program must be able to link whatever the installed headers offer: a
function that an installed header declares fails when the library does not export it (unless
its name ends in "_": internal declarations that no program calls), and so does a function that
an inline function of an installed header calls, unless an installed header defines it inline
too or it is the compiler's or the C library's. The families that a program instantiates for its
own types (the macros NAME_DEFINE(T) of the installed headers) are instantiated here for a
placeholder type, so that their inline functions are checked as well.

Declarations are read from the headers as a C program sees them: the C preprocessor expands
them (the container families declare their operations through macros), and only the text that
comes from an installed header counts.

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


FAMILY_PLACEHOLDER = "ZelInstalledFamilyCheck"
# What a C program compiles in from a header but never links against the library.
KEYWORDS = set("""
    if else while do for switch case return sizeof _Alignof alignof _Static_assert _Generic typeof __typeof__
    __attribute__ __asm__ asm __extension__ __builtin_offsetof void char short int long float double signed
    unsigned _Bool _Complex struct union enum const volatile restrict __restrict static inline __inline__
    extern typedef _Noreturn _Thread_local register auto
""".split())
TOKEN = re.compile(r"[A-Za-z_]\w*|\d\w*|\"(?:\\.|[^\"\\])*\"|'(?:\\.|[^'\\])*'|->|\S")
IDENT = re.compile(r"[A-Za-z_]\w*$")


def preprocess(cc, include_dirs, headers, extra=""):
    """The headers as a C program sees them: lines from the installed headers (and from the
    extra text, which instantiates their families) and lines from every other header."""
    paths = {}
    for h in headers:
        for d in include_dirs:
            p = os.path.join(d, h)
            if os.path.exists(p):
                paths[os.path.realpath(p)] = h
                break
        else:
            sys.exit(f"installed header {h} not found in {include_dirs}")
    source = "".join(f'#include "{h}"\n' for h in headers) + extra
    cmd = [cc, "-std=c11", "-E", "-x", "c", "-"] + [f"-I{d}" for d in include_dirs]
    text = subprocess.run(cmd, input=source, check=True, capture_output=True, text=True).stdout
    installed, other = [], []
    current = None
    marker = re.compile(r'^# \d+ "([^"]+)"')
    for line in text.splitlines():
        m = marker.match(line)
        if m:
            name = m.group(1)
            if name == "<stdin>":
                current = "<stdin>"
            else:
                current = paths.get(os.path.realpath(name)) if os.path.exists(name) else None
            continue
        (installed if current is not None else other).append(line)
    return installed, other


def families(include_dirs, headers):
    """The one-parameter family macros (NAME_DEFINE(T)) that the installed headers define."""
    names = []
    for h in headers:
        for d in include_dirs:
            p = os.path.join(d, h)
            if os.path.exists(p):
                with open(p, encoding="utf-8") as f:
                    names += re.findall(r"^#\s*define\s+([A-Z][A-Z0-9_]*_DEFINE)\(\s*\w+\s*\)", f.read(), re.M)
                break
    return sorted(set(names))


def called_name(tokens, j):
    """The function that tokens[j] == "(" calls, if a named one (not a member or a keyword)."""
    if j == 0 or not IDENT.match(tokens[j - 1]) or tokens[j - 1] in KEYWORDS:
        return None
    if j >= 2 and tokens[j - 2] in (".", "->"):
        return None
    return tokens[j - 1]


def functions(lines):
    """(declared, defined): the functions declared without a body at file scope, and those
    defined inline with the names their bodies call."""
    tokens = TOKEN.findall("\n".join(lines))
    declared, defined = set(), {}
    statement = []
    depth = 0
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t == "{" and depth == 0 and statement and statement[-1] == ")" and "typedef" not in statement:
            name = next((n for n in (called_name(statement, j) for j, s in enumerate(statement) if s == "(") if n), None)
            level, body = 0, []
            while True:
                t = tokens[i]
                level += 1 if t == "{" else -1 if t == "}" else 0
                body.append(t)
                i += 1
                if level == 0:
                    break
            defined[name] = {n for n in (called_name(body, j) for j, s in enumerate(body) if s == "(") if n}
            statement = []
            continue
        if t == "{":
            depth += 1
        elif t == "}":
            depth -= 1
        if t == ";" and depth == 0:
            if "typedef" not in statement:
                level = 0
                for j, s in enumerate(statement):
                    if s == "(":
                        if level == 0:
                            name = called_name(statement, j)
                            if name:
                                declared.add(name)
                                break
                        level += 1
                    elif s == ")":
                        level -= 1
            statement = []
        else:
            statement.append(t)
        i += 1
    return declared, defined


def missing(names, cc, include_dirs, headers):
    """(name, why) for what a C program cannot link: declared functions the library does not
    export, and functions that inline functions call but neither the library nor the compiler
    or the C library gives."""
    extra = "".join(f"{f}({FAMILY_PLACEHOLDER})\n" for f in families(include_dirs, headers))
    installed, other = preprocess(cc, include_dirs, headers, extra)
    declared, defined = functions(installed)
    system, _ = functions(other)
    bad = []
    for n in sorted(declared):
        if n in names or n in defined or n.endswith("_"):
            continue
        bad.append((n, "declared by an installed header, not exported"))
    callers = {}
    for f, calls in defined.items():
        for n in calls:
            callers.setdefault(n, set()).add(f)
    for n in sorted(callers):
        if n in names or n in defined or n in system or n.startswith(("__builtin_", "__atomic_", "__sync_")):
            continue
        what = "internal (trailing '_'), " if n.endswith("_") else ""
        bad.append((n, f"{what}not exported, called by the inline {', '.join(sorted(callers[n]))} of an installed header"))
    return bad


def declared(cc, include_dirs, headers):
    """Every name that the installed headers' text holds, as a C program sees it."""
    installed, _ = preprocess(cc, include_dirs, headers)
    names = set()
    for line in installed:
        names.update(re.findall(r"[A-Za-z_]\w*", line))
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", required=True)
    ap.add_argument("--cc", required=True)
    ap.add_argument("-I", dest="include_dirs", action="append", default=[])
    ap.add_argument("--allow-prefix", action="append", default=[],
                    help="names a sanitizer's instrumentation adds (for instrumented builds only)")
    ap.add_argument("--jni-headers", action="append", default=[],
                    help="a folder of javac -h headers: the natives of their classes are exactly the "
                         "Java_ names exported under their classes' prefixes")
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
    # The natives of the Java API classes: every one that javac -h declares is exported, and no
    # other name under those classes' prefix is (a native of a method that Java no longer declares
    # would never be called).
    natives = set()
    for d in args.jni_headers:
        for f in sorted(os.listdir(d)):
            if f.endswith(".h"):
                with open(os.path.join(d, f)) as h:
                    natives |= set(re.findall(r"JNIEXPORT [^\n]*?JNICALL (Java_\w+)", h.read()))
    if args.jni_headers:
        # A method name holds no "_" of its own (javac writes it as "_1"): the class is what
        # stands before the last one.
        prefixes = {n.rsplit("_", 1)[0] + "_" for n in natives}
        for n in sorted(natives - names):
            bad.append((n, "native declared by the Java class but not exported"))
        for n in sorted(names):
            if n.startswith("Java_") and n not in natives and any(n.startswith(p) for p in prefixes):
                bad.append((n, "exported native that no Java class declares"))
    unlinkable = missing(names, args.cc, args.include_dirs, args.headers)
    print(f"{len(names)} exported symbols, {len(args.headers)} installed headers")
    for n, why in bad:
        print(f"not part of the interface: {n}: {why}")
    for n, why in unlinkable:
        print(f"a C program cannot link: {n}: {why}")
    return 1 if bad or unlinkable else 0


if __name__ == "__main__":
    sys.exit(main())
