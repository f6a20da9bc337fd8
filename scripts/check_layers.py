#!/usr/bin/env python3
"""Fails when a source file includes from a folder of its own layer or above.

Folders of src/ depend downward only, from the bottom:
  support -> config -> text, net -> engine -> reports, server -> web -> project -> ui, app, service
Folders on one line of the same rank (text and net, reports and server, the front ends) do not
include each other either. Usage: check_layers.py [SRC_DIR]; check_layers.py --self-test.
"""
import os
import re
import sys
import tempfile

RANKS = {
    "support": 0,
    "config": 1,
    "text": 2, "net": 2,
    "engine": 3,
    "reports": 4, "server": 4,
    "web": 5,
    "project": 6,
    "ui": 7, "app": 7, "service": 7,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z_]+)/')


def violations(src):
    found = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            folder = os.path.relpath(path, src).split(os.sep)[0]
            if folder not in RANKS:
                found.append(f"{path}: folder '{folder}' has no layer; add it to {__file__}")
                continue
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1) == folder or match.group(1) not in RANKS:
                        continue
                    target = match.group(1)
                    if RANKS[target] >= RANKS[folder]:
                        found.append(f"{path}:{number}: {folder}/ includes {target}/, which is not below it")
    return found


def self_test():
    with tempfile.TemporaryDirectory() as src:
        for folder, line in (("engine", '#include "support/unitLog.h"'),
                             ("support", '#include "config/unitWardlark.h"'),
                             ("net", '#include "text/unitMasks.h"')):
            os.makedirs(os.path.join(src, folder))
            with open(os.path.join(src, folder, "unitX.cpp"), "w") as out:
                out.write(line + "\n")
        found = violations(src)
        expected = {"support/unitX.cpp:1", "net/unitX.cpp:1"}
        got = {os.path.relpath(f.split(": ")[0], src) for f in found}
        if got != expected:
            print(f"self-test: expected {sorted(expected)}, got {found}")
            return 1
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    found = violations(src)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
