#!/usr/bin/env python3
"""How much every source file of a build parses: its preprocessed line count.

    scripts/header_weight.py [build/dev] [--no-pch] [--jobs 2] [--list]

Runs each compile command of <build>/compile_commands.json with -E instead of
-c and counts the lines. A precompiled header is loaded, not parsed, but what
it declares is still read in by every file that uses it, so by default its
-include stays; --no-pch drops it to show what a file's own includes bring.
Also counts the files that reach nlohmann, Asio, Beast and GoogleTest.
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

MARKS = {
    "nlohmann": "/nlohmann/json.hpp",
    "asio": "/boost/asio/",
    "beast": "/boost/beast/",
    "gtest": "/gtest/gtest.h",
}


def preprocess_args(command, keep_pch):
    args = shlex.split(command)
    out = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-o":
            i += 2
            continue
        if a == "-include" and not keep_pch and args[i + 1].endswith("cmake_pch.hxx"):
            i += 2
            continue
        if a == "-c":
            out.append("-E")
        else:
            out.append(a)
        i += 1
    return out


def weigh(entry, keep_pch):
    args = preprocess_args(entry["command"], keep_pch)
    run = subprocess.run(args, cwd=entry["directory"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    if run.returncode != 0:
        return entry["file"], None, set()
    lines = 0
    reached = set()
    for line in run.stdout.splitlines():
        lines += 1
        if line.startswith(b"# ") and b'"' in line:
            name = line.split(b'"')[1].decode(errors="replace")
            for mark, needle in MARKS.items():
                if needle in name:
                    reached.add(mark)
    return entry["file"], lines, reached


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--no-pch", action="store_true")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--list", action="store_true", help="one line per file, heaviest first")
    opts = parser.parse_args()

    with open(os.path.join(opts.build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f)
                   if not e["file"].endswith("/pch/pch.cpp") and e["file"].endswith(".cpp")]
    with ThreadPoolExecutor(opts.jobs) as pool:
        results = list(pool.map(lambda e: weigh(e, not opts.no_pch), entries))

    failed = [name for name, lines, _ in results if lines is None]
    counted = [(lines, name, reached) for name, lines, reached in results if lines is not None]
    counted.sort(reverse=True)
    if opts.list:
        for lines, name, reached in counted:
            print(f"{lines:8d} {os.path.relpath(name)} {' '.join(sorted(reached))}")
    sizes = [lines for lines, _, _ in counted]
    print(f"files {len(sizes)}  total {sum(sizes)}  median {int(statistics.median(sizes))}"
          f"  mean {int(statistics.mean(sizes))}")
    print("  reaching: " + "  ".join(
        f"{mark} {sum(1 for _, _, r in counted if mark in r)}" for mark in MARKS))
    if failed:
        print(f"  {len(failed)} failed to preprocess: " + " ".join(failed), file=sys.stderr)


if __name__ == "__main__":
    main()
