#!/usr/bin/env python3
"""Runs two builds of tdl2tags on random mutations of the definition files
of tests/golden and examples/ and reports every run whose console text,
exit status, error stream or written files differ. bench/compare.sh
compares the builds on the unchanged inputs; the mutations reach what those
never show: comments, NUL bytes and long runs of zeros, blanks and line
breaks put anywhere, bytes flipped, texts cut short.

    fuzz/compare_mutations.py OLD NEW [--mutations N] [--seed S]

Each mutation runs as "in.tdl out.c" or as "in.tdl + lib.tdl out.c", the
library a file of the same sets, mutated or not. Both builds run in fresh
folders under the same names, with SOURCE_DATE_EPOCH fixed so that the
generated files compare byte for byte; the build date in the usage text is
masked.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1")
# The usage text carries the date and time of the build.
BUILD_DATE = re.compile(rb"(tdl2tag {10})[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\n( +={7} {10})[0-9:]{8}")


def mask(text):
    return BUILD_DATE.sub(rb"\1DATE\n\2TIME", text)


def run(binary, files, args):
    """Status, stdout, stderr and every file left in a fresh folder."""
    with tempfile.TemporaryDirectory() as work:
        for name, data in files.items():
            path = os.path.join(work, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        try:
            done = subprocess.run([binary] + args, cwd=work, env=ENV, capture_output=True,
                                  timeout=60)
            status = done.returncode
            out, err = mask(done.stdout), done.stderr
        except subprocess.TimeoutExpired:
            status, out, err = "timeout", b"", b""
        left = {}
        for top, _, names in os.walk(work):
            for name in names:
                path = os.path.join(top, name)
                with open(path, "rb") as f:
                    left[os.path.relpath(path, work)] = mask(f.read())
        return status, out, err, left


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        at = rng.randint(0, len(data))
        kind = rng.randrange(8)
        if kind == 0 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif kind == 1:
            data[at:at] = rng.choice([b"/*c*/", b"//x\n", b"/*/", b"/**/", b"/", b"/*\n*/",
                                      b"// a\n// b\n", b"/* unterminated"])
        elif kind == 2:
            data[at:at] = b"\0" * rng.randint(1, 3)
        elif kind == 3:
            data[at:at] = rng.choice([b"0", b"-0", b"^", b"0x", b"-^"]) + b"0" * rng.randint(100, 70000)
        elif kind == 4:
            data[at:at] = rng.choice([b" ", b"\n", b"\t", b"\r\n"]) * rng.randint(1, 70000)
        elif kind == 5:
            del data[at:]
        elif kind == 6:
            data[at:at] = rng.choice([b"a", b"7", b".", b"w/"]) * rng.randint(120, 300)
        else:
            word = rng.choice([b"struct", b"union", b"int", b"const", b"{", b"}", b";", b"..",
                               b"...", b"<", b">", b"[", b"]", b"as", b"plug", b"into", b",",
                               b"module", b"import", b"ignore", b"*", b"^8", b"0x1F"])
            data[at:at] = rng.choice([b"", b" "]) + word + rng.choice([b"", b" ", b"\n"])
    return bytes(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--mutations", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    old, new = os.path.abspath(options.old), os.path.abspath(options.new)

    cases = []  # (what, files, args)
    texts = []
    for folder in ("tests/golden", "examples"):
        for top, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if name.endswith(".tdl"):
                    path = os.path.join(top, name)
                    with open(path, "rb") as f:
                        texts.append((os.path.relpath(path, ROOT), f.read()))
    texts.sort()

    rng = random.Random(options.seed)
    for i in range(options.mutations):
        path, data = rng.choice(texts)
        mutated = mutate(rng, data)
        if i % 2 == 0:
            cases.append(("mutation %d of %s" % (i, path), {"in.tdl": mutated},
                          ["in.tdl", "out.c"]))
        else:
            _, other = rng.choice(texts)
            lib = mutate(rng, other) if rng.random() < 0.5 else other
            cases.append(("mutation %d of %s with a library" % (i, path),
                          {"in.tdl": mutated, "lib.tdl": lib}, ["in.tdl", "+", "lib.tdl", "out.c"]))

    differing = 0
    for what, files, args in cases:
        a = run(old, files, args)
        b = run(new, files, args)
        if a != b:
            differing += 1
            print("DIFFERS: %s (%s)" % (what, " ".join(args)))
            for label, x, y in zip(("status", "stdout", "stderr", "files"), a, b):
                if x != y:
                    print("  %s: %r\n   vs %r" % (label, x if label != "files" else sorted(x),
                                                 y if label != "files" else sorted(y)))
            if differing >= 20:
                break
    print("%d runs compared, %d differ" % (len(cases), differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
