#!/usr/bin/env python3
"""One-line mutations of a source file against one test binary.

Each mutant changes one line of the named file: a comparison flipped, an
`&&`/`||` swapped, a `!` dropped, `true`/`false` swapped, a statement dropped,
or an integer constant moved by one. For each, the test target is rebuilt in
the given build folder and run; a mutant under which the tests still pass
is a survivor, and is listed with its line at the end.

The file is put back after every mutant and whatever ends the run (an
error, Ctrl-C, SIGTERM or SIGHUP); a copy of the original waits beside it
as <file>.mutation-orig while a mutant is in place, and a later run puts
that copy back first if a run was killed outright. Once done, the target is
rebuilt from the original so the build folder holds no mutant.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

# Binary operators as the code base spells them, with a space on each side.
FLIPS = [
    (" <= ", [" < ", " > "]),
    (" >= ", [" > ", " < "]),
    (" < ", [" <= ", " >= "]),
    (" > ", [" >= ", " <= "]),
    (" == ", [" != "]),
    (" != ", [" == "]),
    (" && ", [" || "]),
    (" || ", [" && "]),
]
# A constant: decimal digits with optional ' separators, not part of a name or a float.
NUMBER = re.compile(r"(?<![\w.'])(\d[\d']*)(?![\w.'])")
# "Type name = ...", "Type name(...)", "return value;": two words in a row open the line.
DECLARATION = re.compile(r"^[\w:]+(<[^;]*>)?[\s*&]+\w+\s*(=|\{|;|\()")
STRING = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])\'')


def code_part(line):
    """The line with string literals blanked and any // comment cut off."""
    masked = STRING.sub(lambda m: '"' + "_" * (len(m.group(0)) - 2) + '"', line)
    cut = masked.find("//")
    return masked if cut < 0 else masked[:cut]


def balanced(text):
    return text.count("(") == text.count(")") and text.count("{") == text.count("}")


def closes_function(lines, i):
    """The next code line ends a function body (a '}' in the first column)."""
    for later in lines[i + 1:]:
        if later.strip():
            return later.startswith("}")
    return True


def mutants_of(lines):
    """(line number, description, new line) for every one-line mutant."""
    out = []
    in_block_comment = False
    previous_end = ";"
    for i, line in enumerate(lines):
        stripped = line.strip()
        if in_block_comment:
            if "*/" in stripped:
                in_block_comment = False
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        if not stripped or stripped.startswith(("#", "//", "namespace", "using ", "template")):
            continue
        code = code_part(line)
        statement_starts = previous_end in (";", "{", "}", ":")
        if code.strip():
            previous_end = code.strip()[-1]

        for op, replacements in FLIPS:
            start = 0
            while (at := code.find(op, start)) >= 0:
                start = at + 1
                for rep in replacements:
                    out.append((i, f"'{op.strip()}' -> '{rep.strip()}'", line[:at] + rep + line[at + len(op):]))

        for m in re.finditer(r"!(?!=)", code):
            out.append((i, "'!' dropped", line[: m.start()] + line[m.end():]))

        for word, rep in (("true", "false"), ("false", "true")):
            for m in re.finditer(rf"\b{word}\b", code):
                out.append((i, f"{word} -> {rep}", line[: m.start()] + rep + line[m.end():]))

        for m in NUMBER.finditer(code):
            value = int(m.group(1).replace("'", ""))
            for delta in (1, -1):
                if value + delta >= 0:
                    out.append((i, f"{m.group(1)} -> {value + delta}",
                                line[: m.start()] + str(value + delta) + line[m.end():]))

        # A whole statement on one line that is no declaration (dropping one
        # would not build) and no plain return (falling off a function's end).
        body = code.strip()
        if (body.endswith(";") and balanced(body) and statement_starts
                and not body.startswith(("}", "case ", "default", "const ", "constexpr ", "static ", "auto "))
                and not DECLARATION.match(body)
                and not (body.startswith("return") and closes_function(lines, i))):
            indent = line[: len(line) - len(line.lstrip())]
            out.append((i, f"dropped '{stripped}'", indent + ";\n"))
    return out


class Source:
    """The file under mutation; put back on every way out."""

    def __init__(self, path):
        self.path = path
        self.backup = path + ".mutation-orig"
        if os.path.exists(self.backup):
            print(f"a killed run left {self.backup}: putting it back first")
            shutil.copyfile(self.backup, path)
            os.remove(self.backup)
            touch(path)
        with open(path) as f:
            self.original = f.read()
        self.mutated = False

    def apply(self, text):
        shutil.copyfile(self.path, self.backup)
        self.mutated = True
        with open(self.path, "w") as f:
            f.write(text)

    def restore(self):
        if not self.mutated:
            return
        with open(self.path, "w") as f:
            f.write(self.original)
        # A fresh time stamp, so the next build does not take the mutant's
        # object for up to date.
        touch(self.path)
        os.remove(self.backup)
        self.mutated = False


def touch(path):
    now = time.time()
    os.utime(path, (now, now))


def run(cmd, timeout, cwd=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return p.returncode, p.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, ""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file", help="source file to mutate")
    ap.add_argument("--build-dir", default="build/dev", help="configured build folder (default build/dev)")
    ap.add_argument("--target", default="games_tests", help="test target to rebuild (default games_tests)")
    ap.add_argument("--binary", help="test binary (default: <build-dir>/tests/<area>/<target> found by name)")
    ap.add_argument("--filter", default="*", help="gtest filter for the run (default all)")
    ap.add_argument("--jobs", type=int, default=3, help="build jobs (default 3)")
    ap.add_argument("--sample", type=int, default=0, help="run only this many mutants, chosen at random")
    ap.add_argument("--seed", type=int, default=1, help="seed of the sample (default 1)")
    ap.add_argument("--lines", help="only mutants on these lines, as 10-40,55")
    ap.add_argument("--timeout", type=int, default=300, help="seconds a test run may take (default 300)")
    ap.add_argument("--list", action="store_true", help="list the mutants and stop")
    args = ap.parse_args()

    path = os.path.abspath(args.file)
    source = Source(path)
    lines = source.original.splitlines(keepends=True)
    mutants = mutants_of(lines)
    if args.lines:
        wanted = set()
        for part in args.lines.split(","):
            lo, _, hi = part.partition("-")
            wanted.update(range(int(lo), int(hi or lo) + 1))
        mutants = [m for m in mutants if m[0] + 1 in wanted]
    if args.sample and args.sample < len(mutants):
        mutants = sorted(random.Random(args.seed).sample(mutants, args.sample))
    rel = os.path.relpath(path)
    if args.list:
        for i, what, new in mutants:
            print(f"{rel}:{i + 1}: {what}: {new.strip()}")
        print(f"{len(mutants)} mutants")
        return 0

    build_dir = os.path.abspath(args.build_dir)
    binary = args.binary
    if not binary:
        for root, _, files in os.walk(os.path.join(build_dir, "tests")):
            if args.target in files:
                binary = os.path.join(root, args.target)
                break
    if not binary:
        sys.exit(f"no test binary {args.target} under {build_dir}/tests: build it once first")
    build = ["cmake", "--build", build_dir, "-j", str(args.jobs), "--target", args.target]
    test = [binary, f"--gtest_filter={args.filter}", "--gtest_brief=1"]

    def stop(signum, _frame):
        raise KeyboardInterrupt(f"signal {signum}")

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)

    survivors, killed, unbuilt = [], 0, 0
    try:
        code, log = run(build, None)
        if code != 0:
            sys.exit("the original does not build:\n" + log[-3000:])
        code, log = run(test, args.timeout)
        if code != 0:
            sys.exit("the tests fail on the original:\n" + log[-3000:])
        for n, (i, what, new) in enumerate(mutants, 1):
            text = "".join(lines[:i]) + new + "".join(lines[i + 1:])
            source.apply(text)
            try:
                code, _ = run(build, None)
                if code != 0:
                    verdict = "does not build"
                    unbuilt += 1
                else:
                    code, _ = run(test, args.timeout)
                    if code == 0:
                        verdict = "SURVIVED"
                        survivors.append((i, what, new))
                    else:
                        verdict = "killed" if code is not None else "killed (time-out)"
                        killed += 1
            finally:
                source.restore()
            print(f"[{n}/{len(mutants)}] {rel}:{i + 1}: {what}: {verdict}: {new.strip() or ';'}", flush=True)
    finally:
        source.restore()
        run(build, None)

    print(f"\n{len(mutants)} mutants: {killed} killed, {unbuilt} did not build, {len(survivors)} survived")
    for i, what, new in survivors:
        print(f"  {rel}:{i + 1}: {what}: {new.strip()}")
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
