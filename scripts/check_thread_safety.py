#!/usr/bin/env python3
"""Runs Clang's thread-safety analysis over the sources that use its annotations.

Every .cpp of src/ whose own text or header holds an annotation (GUARDED_BY, REQUIRES, ...) is
compiled with clang++ -fsyntax-only -Wthread-safety -Werror. Fails when clang++ reports anything.
Usage: check_thread_safety.py SRC_DIR GENERATED_DIR [clang++]
A self-test first proves that the analysis is on: a member written without its mutex must fail.
"""
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys
import tempfile

ANNOTATION = re.compile(r"\b(GUARDED_BY|PT_GUARDED_BY|REQUIRES|EXCLUDES|ACQUIRE|RELEASE)\(")


def annotated(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return ANNOTATION.search(text.read()) is not None
    except FileNotFoundError:
        return False


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    src, generated = sys.argv[1], sys.argv[2]
    compiler = sys.argv[3] if len(sys.argv) > 3 else "clang++"
    cflags = subprocess.run(["pkg-config", "--cflags", "cairo", "libzip"], capture_output=True, text=True,
                            check=True).stdout.split()
    # The desktop interface's sources need Qt's headers (Qt insists on position-independent code).
    qt = subprocess.run(["pkg-config", "--cflags", "Qt6Widgets"], capture_output=True, text=True)
    if qt.returncode == 0:
        cflags += qt.stdout.split() + ["-fPIC"]
    sources = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith(".cpp") and (qt.returncode == 0 or os.path.relpath(root, src).split(os.sep)[0] != "ui"):
                path = os.path.join(root, name)
                if annotated(path) or annotated(path[:-4] + ".h"):
                    sources.append(path)
    if not sources:
        print("no annotated sources found")
        return 1
    command = [compiler, "-std=c++20", "-fsyntax-only", "-Wthread-safety", "-Werror", "-I", src, "-I", generated,
               '-DWARDLARK_SOURCE_RESOURCES="/"'] + cflags

    with tempfile.NamedTemporaryFile("w", suffix=".cpp") as probe:
        probe.write('#include "support/unitMutex.h"\n'
                    "struct TProbe { wardlark::TMutex lock; int value GUARDED_BY(lock) = 0;\n"
                    "    void Unguarded() { value = 1; } };\n")
        probe.flush()
        if subprocess.run(command + [probe.name], capture_output=True).returncode == 0:
            print("self-test: an unguarded write passed the analysis; is -Wthread-safety working?")
            return 1

    def check(path):
        result = subprocess.run(command + [path], capture_output=True, text=True)
        return path, result.returncode, result.stdout + result.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, code, output in pool.map(check, sources):
            if code != 0:
                failed += 1
                print(f"{path}:\n{output}")
    print(f"{len(sources)} annotated sources checked, {failed} with findings")
    if failed:
        print("command: " + " ".join(shlex.quote(part) for part in command))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
