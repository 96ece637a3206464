#!/usr/bin/env python3
"""Times the compiler on generated message sets and writes bench/RESULTS.md.

Usage: measure.py --bin TDL2TAGS --runs R --out RESULTS.md SETDIR...

Each SETDIR holds main.tdl, libK.tdl files and a file `n` with the number of
definitions (written by run.sh). For each set the compiler runs once to warm
the page cache and check its console (no error, no "Error" line), then R
times; `wc -l` on the same files runs R times too, and so does the floor
program (bench/floor.cpp: the compiler's reading and writing without the
compiling) when --floor names it. Wall time and peak RSS of
each child come from wait4(), so nothing else is in the measurement; before
each run the page cache is written back (sync), so no run pays for the
writeback of the file the previous one wrote.
"""

import argparse
import datetime
import os
import platform
import statistics
import subprocess
import sys
import time


def run(argv, stdout_path):
    """(wall seconds, peak RSS in bytes) of one run of argv."""
    # The generated file of the previous run is written back to disk first,
    # so that its writeback does not fall into this run's time.
    os.sync()
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s exited with %d" % (argv[0], proc.returncode))
    return wall, usage.ru_maxrss * 1024


def set_files(directory):
    libs = sorted((f for f in os.listdir(directory) if f.startswith("lib") and f.endswith(".tdl")),
                  key=lambda f: int(f[3:-4]))
    return [os.path.join(directory, "main.tdl")] + [os.path.join(directory, f) for f in libs]


def compiler_argv(binary, files, output, threads):
    argv = [binary, "-j", str(threads), files[0]]
    for lib in files[1:]:
        argv += ["+", lib]
    return argv + [output]


def check_console(path):
    with open(path, encoding="ascii", errors="replace") as f:
        text = f.read()
    if "0 error(s), 0 warning(s)" not in text:
        sys.exit("%s: the totals line is not clean" % path)
    bad = [line for line in text.splitlines() if "Error" in line or "error:" in line]
    if bad:
        sys.exit("%s: %d error line(s), first: %s" % (path, len(bad), bad[0]))
    return sum(1 for line in text.splitlines() if line.startswith("Warning"))


def fmt_mb(size):
    return "%.1f MB" % (size / 1e6) if size >= 1e6 else "%.0f kB" % (size / 1e3)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--runs-large", type=int, default=3, help="runs for sets of 10^6 definitions or more")
    ap.add_argument("--out", required=True)
    ap.add_argument("--threads", type=int, default=1, help="the compiler's -j")
    ap.add_argument("--micro", help="file holding micro-benchmark output to append")
    ap.add_argument("--floor", help="the tdl_floor program (bench/floor.cpp), timed on every set")
    ap.add_argument("sets", nargs="+")
    args = ap.parse_args(argv)

    rows = []
    for directory in args.sets:
        with open(os.path.join(directory, "n")) as f:
            n = int(f.read().split()[0])
        files = set_files(directory)
        size = sum(os.path.getsize(p) for p in files)
        output = os.path.join(directory, "out.c")
        console = os.path.join(directory, "console.txt")
        argv_c = compiler_argv(args.bin, files, output, args.threads)
        runs = args.runs_large if n >= 1000000 else args.runs
        run(argv_c, console)
        warnings = check_console(console)
        times, rss = [], []
        for _ in range(runs):
            t, r = run(argv_c, console)
            times.append(t)
            rss.append(r)
        wc_times = [run(["wc", "-l"] + files, os.devnull)[0] for _ in range(runs)]
        floor = None
        if args.floor:
            floor_out = os.path.join(directory, "floor.out")
            argv_f = [args.floor, str(os.path.getsize(output)), floor_out] + files
            floor = statistics.median(run(argv_f, os.devnull)[0] for _ in range(runs))
            os.remove(floor_out)
        row = dict(n=n, files=len(files), size=size, out_size=os.path.getsize(output),
                   time=statistics.median(times), tmin=min(times), tmax=max(times),
                   rss=max(rss), wc=statistics.median(wc_times), floor=floor, warnings=warnings,
                   runs=runs)
        rows.append(row)
        print("N=%-8d %s in %d file(s): %.3f s (%.3f..%.3f), %.1f MB/s, peak RSS %s, "
              "%.1fx wc -l%s" % (n, fmt_mb(size), len(files), row["time"], row["tmin"], row["tmax"],
                                 size / row["time"] / 1e6, fmt_mb(row["rss"]), row["time"] / row["wc"],
                                 "" if floor is None else ", floor %.3f s" % floor),
              flush=True)

    lines = []
    add = lines.append
    try:
        cpu = next(l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name"))
    except (OSError, StopIteration):
        cpu = platform.processor() or "unknown"
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "status", "--porcelain", "--", "src"], capture_output=True,
                               text=True, check=True).stdout.strip()
        if dirty:
            commit += " (src/ with uncommitted changes)"
    except (OSError, subprocess.CalledProcessError):
        commit = "unknown"
    add("# Benchmark results")
    add("")
    add("Written by `bench/run.sh`; do not edit by hand (see `bench/PROFILE.md` for the profile).")
    add("")
    add("- Date: %s" % datetime.date.today().isoformat())
    add("- Machine: %s, %d cores (`nproc`), %s" % (cpu, os.cpu_count() or 0, platform.platform()))
    add("- Source: commit %s, release build, `-j %d`" % (commit, args.threads))
    add("- Input: `bench/gen_schema.py`, seed and library count as in the table; warm page cache")
    add("- Time: median wall time of the runs (range in brackets); peak RSS: largest of the runs")
    floors = all(r["floor"] is not None for r in rows)
    if floors:
        add("- Floor: median time of `bench/floor.cpp`, which reads the same files in the same "
            "blocks, splits them into words and writes a file of the generated table's size, "
            "and does nothing else")
    add("")
    add("| Definitions | Files | Input | Output | Runs | Time (s) | Input MB/s | Definitions/s "
        "| Peak RSS | RSS / input byte | `wc -l` (s) | Time / `wc -l` |" +
        (" Floor (s) | Floor / `wc -l` |" if floors else ""))
    add("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if floors else ""))
    for r in rows:
        add("| %d | %d | %s | %s | %d | %.3f (%.3f..%.3f) | %.1f | %.0f | %s | %.2f | %.4f | %.1f |" % (
            r["n"], r["files"], fmt_mb(r["size"]), fmt_mb(r["out_size"]), r["runs"], r["time"],
            r["tmin"], r["tmax"], r["size"] / r["time"] / 1e6, r["n"] / r["time"],
            fmt_mb(r["rss"]), r["rss"] / r["size"], r["wc"], r["time"] / r["wc"]) +
            (" %.3f | %.1f |" % (r["floor"], r["floor"] / r["wc"]) if floors else ""))
    add("")
    if len(rows) > 1:
        add("Growth from each size to the next (10.0 is linear for a tenfold set):")
        add("")
        add("| From | To | Input | Time | Peak RSS |")
        add("|---:|---:|---:|---:|---:|")
        for a, b in zip(rows, rows[1:]):
            add("| %d | %d | %.2f | %.2f | %.2f |" % (a["n"], b["n"], b["size"] / a["size"],
                                                     b["time"] / a["time"], b["rss"] / a["rss"]))
        add("")
    targets = [r for r in rows if r["n"] == 100000]
    if targets:
        t = targets[0]
        add("Targets on the 10^5 set:")
        add("")
        add("- time at most 20x `wc -l`: %.1fx, %s" % (t["time"] / t["wc"],
                                                      "met" if t["time"] / t["wc"] <= 20 else "NOT met"))
        if t["floor"] is not None:
            add("  (the floor alone takes %.1fx `wc -l`; the compiler takes %.1fx the floor)" % (
                t["floor"] / t["wc"], t["time"] / t["floor"]))
        add("- peak memory at most 5x the input: %.2fx, %s" % (
            t["rss"] / t["size"], "met" if t["rss"] / t["size"] <= 5 else "NOT met"))
        big = [r for r in rows if r["n"] == 1000000]
        if big:
            b = big[0]
            gt, gm = b["time"] / t["time"], b["rss"] / t["rss"]
            add("- growth 10^5 to 10^6 at most 11x: time %.2fx, memory %.2fx, %s" % (
                gt, gm, "met" if gt <= 11 and gm <= 11 else "NOT met"))
        else:
            add("- growth 10^5 to 10^6: not measured in this run (TDL_BENCH_1M=0)")
        add("")
    add("Console of every run: the totals line `0 error(s), 0 warning(s)`, no error line; "
        "the \"has not been referenced\" warnings per set: %s." %
        ", ".join("%d" % r["warnings"] for r in rows))
    add("")
    if args.micro and os.path.exists(args.micro):
        add("## Micro-benchmarks")
        add("")
        add("`build/bench-release/bench/tdl_bench`, input in memory; `/1000` and `/10000` are the "
            "built-in synthetic sets, `/file` is a single-file set of 10^4 definitions from `gen_schema.py -k 0`.")
        add("")
        add("```")
        with open(args.micro) as f:
            add(f.read().rstrip())
        add("```")
        add("")
    with open(args.out, "w") as f:
        f.write("\n".join(lines))
    print("wrote " + args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
