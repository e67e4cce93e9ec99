#!/usr/bin/env python3
"""Checks that the libraries of the source tree form layers: no library depends on itself
through others, neither by what it declares to link nor by what its files include, and every
include of another library's header is covered by a declared dependency.

    check_layers.py <layers file> <source root>

The layers file (written by CMake when configuring) has one line per library:
    <library> dirs=<folder>[,<folder>...] deps=[<library>,...]
Folders are relative to the source root; includes are read as "<Folder>/<file>".
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+(?:/[^"/]+)*)/[^"/]+"', re.M)


def read_layers(path):
    libs = {}
    for line in Path(path).read_text().splitlines():
        if not line.strip():
            continue
        name, *fields = line.split()
        entry = {'dirs': [], 'deps': []}
        for field in fields:
            key, _, value = field.partition('=')
            entry[key] = [v for v in value.split(',') if v]
        libs[name] = entry
    return libs


def find_cycle(graph):
    """Returns one cycle as a list of nodes (first == last), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 'open'
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 'open':
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 'done'
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def closure(graph, start):
    seen, todo = set(), [start]
    while todo:
        for nxt in graph.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    libs = read_layers(argv[1])
    root = Path(argv[2])
    owner = {d: lib for lib, e in libs.items() for d in e['dirs']}
    declared = {lib: {d for d in e['deps'] if d in libs and d != lib} for lib, e in libs.items()}
    included = {lib: {} for lib in libs}
    for lib, entry in libs.items():
        for folder in entry['dirs']:
            for f in sorted((root / folder).glob('*')):
                # Test files and the headers they share are the tests' (their programs link more).
                if f.suffix not in ('.h', '.cpp') or f.name.endswith(('_test.cpp', '_test.h')):
                    continue
                for target_dir in INCLUDE.findall(f.read_text(errors='replace')):
                    other = owner.get(target_dir)
                    if other and other != lib:
                        included[lib].setdefault(other, f.relative_to(root).as_posix())

    errors = []
    for what, graph in (('declared', declared), ('included', {k: set(v) for k, v in included.items()})):
        cycle = find_cycle(graph)
        if cycle:
            errors.append(f'{what} dependency cycle: ' + ' -> '.join(cycle))
    for lib in sorted(libs):
        reach = closure(declared, lib)
        for other, where in sorted(included[lib].items()):
            if other not in reach:
                errors.append(f'{lib} includes a header of {other} ({where}) but does not depend on it')
    for e in errors:
        print(e, file=sys.stderr)
    if not errors:
        print(f'{len(libs)} libraries form layers')
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
