#!/usr/bin/env python3
"""Reads the quoted includes of every file below src/ and fails on an include
that points up the layers or on a circle of includes.

    check-layers.py SRC_DIR     check a tree
    check-layers.py --self-test check the checker on small trees of its own
"""
import os
import re
import sys
import tempfile

# What each folder may include besides itself. Lower layers come later.
ALLOWED = {
    "plugin": {"control", "ui", "output", "config", "mux", "canvas", "base"},
    "control": {"output", "config", "mux", "canvas", "base"},
    "ui": {"output", "config", "canvas", "base"},
    "output": {"mux", "canvas", "config", "base"},
    "config": {"base"},
    "mux": {"base"},
    "canvas": {"base"},
    "base": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".hpp", ".h", ".cpp", ".c")


def read_includes(src):
    """{file relative to src: [included files relative to src]} for our own files."""
    graph = {}
    for folder, _, names in os.walk(src):
        for name in names:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            targets = []
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    # Beside the file first, then from src/.
                    beside = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
                    if os.path.exists(os.path.join(src, beside)):
                        targets.append(beside)
                    elif os.path.exists(os.path.join(src, target)) or "/" in target:
                        targets.append(target)
            graph[rel] = targets
    return graph


def folder_of(rel):
    return rel.split("/", 1)[0] if "/" in rel else ""


def find_problems(src):
    graph = read_includes(src)
    problems = []
    for rel, targets in sorted(graph.items()):
        here = folder_of(rel)
        for target in targets:
            there = folder_of(target)
            if there == here:
                continue
            if here not in ALLOWED:
                problems.append(f"{rel}: folder '{here}' has no place in the layers")
            elif there not in ALLOWED:
                problems.append(f"{rel}: includes {target} from folder '{there}', which has no place in the layers")
            elif there not in ALLOWED[here]:
                problems.append(f"{rel}: {here}/ includes {target} from {there}/, a layer it may not include")

    # Circles among files: a depth-first walk that meets a file on its own path.
    state = {}
    path = []

    def visit(node):
        state[node] = "open"
        path.append(node)
        for target in graph.get(node, []):
            if target not in graph:
                continue
            if state.get(target) == "open":
                circle = path[path.index(target):] + [target]
                problems.append("circle: " + " -> ".join(circle))
            elif target not in state:
                visit(target)
        path.pop()
        state[node] = "done"

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in state:
            visit(node)
    return problems


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    cases = [
        ("the allowed direction", {"base/a.hpp": "", "mux/m.hpp": '#include "base/a.hpp"\n',
                                   "output/o.cpp": '#include "mux/m.hpp"\n#include "base/a.hpp"\n',
                                   "plugin/p.cpp": '#include "output/o.hpp"\n'}, 0),
        ("base includes a layer above it", {"base/a.hpp": '#include "mux/m.hpp"\n', "mux/m.hpp": ""}, 1),
        ("ui includes plugin", {"ui/d.cpp": '#include "plugin/runtime.hpp"\n', "plugin/runtime.hpp": ""}, 1),
        ("config includes canvas", {"config/s.cpp": '#include "canvas/c.hpp"\n', "canvas/c.hpp": ""}, 1),
        ("a circle inside one folder", {"mux/a.hpp": '#include "mux/b.hpp"\n', "mux/b.hpp": '#include "a.hpp"\n'}, 1),
        ("a folder outside the layers", {"misc/x.cpp": '#include "base/a.hpp"\n', "base/a.hpp": ""}, 1),
    ]
    failed = 0
    for name, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            found = find_problems(root)
        if len(found) != expected:
            failed += 1
            print(f"FAIL {name}: expected {expected} problem(s), found {found}")
        else:
            print(f"ok   {name}")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = find_problems(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layers")
        return 1
    print("every include points down the layers: " +
          ", ".join(f"{k} > {' '.join(sorted(v)) or '(nothing)'}" for k, v in ALLOWED.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
