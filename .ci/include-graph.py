#!/usr/bin/env python3
"""Which folder of the program includes which, from the #include lines, and the lines per folder.

  include-graph.py [ROOT]          prints both tables for the program in ROOT/QuibexUpdateAP
  include-graph.py --check [ROOT]  fails when a file includes what its layer must not see
                                   (QuibexUpdateAP/layers.txt), or, outside platform/ and the
                                   mains, an operating system's header or _WIN32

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


def read_layers(path):
    """(folder -> what it may include, operating-system headers) from the layer table"""
    allowed, os_headers = {}, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if fields[0] == "os-headers":
                os_headers += fields[1:]
            else:
                allowed[fields[0]] = [u for u in fields[2:] if u != "-"]
    return allowed, os_headers


LAYERS, OS_HEADERS = read_layers(os.path.join(HERE, "QuibexUpdateAP", "layers.txt"))
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
WIN32_TEST = re.compile(r'^\s*#\s*(if|elif|ifdef|ifndef)\b.*\b_WIN32\b', re.M)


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


def may_include(folder, target_path):
    """whether a file of `folder` may include the program's file `target_path`"""
    target = folder_of(target_path)
    if target == folder:
        return True
    allowed = LAYERS.get(folder)
    if allowed is None:
        return False  # a folder the table does not name sees nothing but itself
    return "*" in allowed or target in allowed or target_path in allowed


def speaks_to_system(rel):
    return rel.startswith("platform/") or os.path.basename(rel).startswith("main_")


def violations(program):
    found = []
    for dirpath, _, names in os.walk(program):
        for name in sorted(names):
            if not SOURCE.match(name):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, program).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            folder = folder_of(rel)
            for target in INCLUDE.findall(text):
                local = os.path.join(os.path.dirname(rel), target).replace(os.sep, "/")
                if os.path.exists(os.path.join(program, local)):
                    target = local
                elif not os.path.exists(os.path.join(program, target)):
                    continue
                if not may_include(folder, target):
                    found.append(f"{rel} includes {target}, which {folder} must not see")
            if speaks_to_system(rel):
                continue
            for header in SYSTEM_INCLUDE.findall(text):
                if any(header == h or (h.endswith("/") and header.startswith(h)) for h in OS_HEADERS):
                    found.append(f"{rel} includes <{header}>: only platform/ and the mains may")
            if WIN32_TEST.search(text):
                found.append(f"{rel} asks for _WIN32: only platform/ and the mains may")
    return found


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    root = args[0] if args else HERE
    program = os.path.join(root, "QuibexUpdateAP")
    if check:
        found = violations(program)
        for v in found:
            print(f"include-graph: {v}", file=sys.stderr)
        if found:
            return 1
        print("include-graph: every file includes only what its layer may see")
        return 0
    includes, lines = scan(program)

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
