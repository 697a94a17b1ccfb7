#!/usr/bin/env python3
"""Fails when a file under src/<folder>/ includes a folder above its own in src/LAYERS.

Usage: check_layers.py SRC_DIR       checks the tree, lists every upward include
       check_layers.py --self-test   runs the check on small planted trees
"""
import os
import re
import sys
import tempfile

# Folders beside src/ that stand above every layer.
OUTSIDE = ("app", "service", "tools", "tests", "bench")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".mm", ".inl")


def read_layers(src):
    with open(os.path.join(src, "LAYERS"), encoding="utf-8") as f:
        names = [line.split("#", 1)[0].strip() for line in f]
    return [n for n in names if n]


def upward_includes(src):
    layers = read_layers(src)
    rank = {name: i for i, name in enumerate(layers)}
    problems = []
    for folder in sorted(os.listdir(src)):
        top = os.path.join(src, folder)
        if not os.path.isdir(top):
            continue
        if folder not in rank:
            problems.append(f"src/{folder}/: folder missing from src/LAYERS")
            continue
        for base, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(base, name)
                shown = os.path.relpath(path, os.path.dirname(src))
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if target in OUTSIDE:
                            problems.append(f"{shown}:{number}: includes {target}/, which stands above src/")
                        elif target in rank and rank[target] > rank[folder]:
                            problems.append(f"{shown}:{number}: {folder} includes {target}/, a layer above it")
    return layers, problems


def check(src):
    layers, problems = upward_includes(src)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layer order: " + " < ".join(layers))
        return 1
    print("layers ok: " + " < ".join(layers))
    return 0


def self_test():
    # (folder of the file, its include line, whether the tree must pass)
    cases = [
        ("beat", '#include "core/SongModel.h"', True),
        ("beat", '#include "beat/Other.h"', True),
        ("beat", '#include <vector>', True),
        ("beat", '#include "Local.h"', True),
        ("style", '#include "beat/SoundPalette.h"', False),
        ("core", '  #  include "editor/Editor.h"', False),
        ("processor", '#include "tests/support/TestAudio.h"', False),
        ("newfolder", '#include "core/SongModel.h"', False),
    ]
    failures = 0
    for folder, line, should_pass in cases:
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, "src")
            os.makedirs(os.path.join(src, folder))
            with open(os.path.join(src, "LAYERS"), "w", encoding="utf-8") as f:
                f.write("# bottom first\ncore\nstyle\nbeat\nprocessor\neditor\n")
            with open(os.path.join(src, folder, "File.cpp"), "w", encoding="utf-8") as f:
                f.write(line + "\n")
            _, problems = upward_includes(src)
            if (not problems) != should_pass:
                failures += 1
                print(f"self-test: {folder}: {line!r} should {'pass' if should_pass else 'fail'}: {problems}")
    print("self-test ok" if failures == 0 else f"self-test: {failures} case(s) wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
