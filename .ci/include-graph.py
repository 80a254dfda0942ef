#!/usr/bin/env python3
"""Which folder of the program includes which, from the #include lines, and the lines per folder.

  include-graph.py [ROOT]          prints both tables for the program in ROOT/QuibexUpdateAP
  include-graph.py --check [ROOT]  fails when a folder includes one that its layer must not see

A folder is a top folder of QuibexUpdateAP (device, engine, ui, ...), platform/'s own folders
counted apart (platform/hid, platform/dialog, platform/system); the mains beside them are "main".
A tree from before platform/ had folders of its own has each of its platform files counted where
a file of that name lives in this tree (platform/- where none does), so that both compare.
"""
import os
import re
import sys
from collections import defaultdict

SOURCE = re.compile(r".*\.(cpp|hpp|h|c|cc|in)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

# What each layer must never include: the engine sees the dialog only through its ports, the
# platform layer never the program above it, and the command line no dialog at all.
FORBIDDEN = {
    "device": ["engine", "ui", "cli", "res", "platform/dialog"],
    "engine": ["ui", "cli", "platform/dialog"],
    "cli": ["ui", "platform/dialog"],
    "platform": ["device", "engine", "ui", "cli", "res", "sim"],
    "sim": ["engine", "ui", "cli", "platform/dialog"],
}


HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def platform_kinds():
    """file name -> its platform folder in this tree"""
    kinds = {}
    base = os.path.join(HERE, "QuibexUpdateAP", "platform")
    for kind in sorted(os.listdir(base)):
        if os.path.isdir(os.path.join(base, kind)):
            for name in os.listdir(os.path.join(base, kind)):
                kinds[name] = "platform/" + kind
    return kinds


KINDS = platform_kinds()


def kind_of(name):
    # The headless dialog was a dialog backend; it now lives with the tests.
    if name in KINDS:
        return KINDS[name]
    return "platform/dialog" if name.startswith("dialog") else "platform/-"


def folder_of(relpath):
    parts = relpath.split("/")
    if len(parts) == 1:
        return "main"
    if parts[0] == "platform":
        return "platform/" + parts[1] if len(parts) > 2 else kind_of(parts[1])
    return parts[0]


def scan(program):
    """(includes: folder -> folder -> count, lines: folder -> [files, lines])"""
    includes = defaultdict(lambda: defaultdict(int))
    lines = defaultdict(lambda: [0, 0])
    for dirpath, _, names in os.walk(program):
        for name in sorted(names):
            if not SOURCE.match(name):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, program).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            folder = folder_of(rel)
            lines[folder][0] += 1
            lines[folder][1] += text.count("\n")
            for target in INCLUDE.findall(text):
                local = os.path.join(os.path.dirname(rel), target).replace(os.sep, "/")
                if os.path.exists(os.path.join(program, local)):
                    target = local
                elif not os.path.exists(os.path.join(program, target)):
                    continue  # generated (version.hpp, the firmware) or outside the program
                other = folder_of(target)
                if other != folder:
                    includes[folder][other] += 1
    return includes, lines


def violations(includes):
    found = []
    for folder, targets in includes.items():
        for layer, banned in FORBIDDEN.items():
            if folder != layer and not folder.startswith(layer + "/"):
                continue
            for target in targets:
                if any(target == b or target.startswith(b + "/") for b in banned):
                    found.append(f"{folder} includes {target} ({targets[target]} lines)")
    return found


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    root = args[0] if args else HERE
    program = os.path.join(root, "QuibexUpdateAP")
    includes, lines = scan(program)
    if check:
        found = violations(includes)
        for v in found:
            print(f"include-graph: {v}", file=sys.stderr)
        if found:
            return 1
        print("include-graph: every folder includes only what its layer may see")
        return 0

    print("| folder | includes (number of #include lines) |")
    print("|---|---|")
    for folder in sorted(lines):
        targets = includes.get(folder, {})
        row = ", ".join(f"{t} ({n})" for t, n in sorted(targets.items())) or "-"
        print(f"| {folder} | {row} |")
    total = sum(l for _, l in lines.values())
    print()
    print("| folder | files | lines | share |")
    print("|---|---:|---:|---:|")
    for folder in sorted(lines):
        files, count = lines[folder]
        print(f"| {folder} | {files} | {count} | {100.0 * count / total:.0f}% |")
    print(f"| all | {sum(f for f, _ in lines.values())} | {total} | 100% |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
