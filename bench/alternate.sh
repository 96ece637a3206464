#!/usr/bin/env bash
# Times two builds of the compiler in alternation on one generated set, so
# that drift on a shared machine falls on both alike.
#
#   bash bench/alternate.sh REF NEW [SET]
#
# SET is a set folder (main.tdl and lib1.tdl ..) or the name of one under
# build/bench-data in the form nN-kK-sS, generated when missing; the default
# is n100000-k0-s1 (10^5 definitions in one file).
#
# Order: the first run of REF, then of NEW, each after dropping the page
# cache when that is permitted (the "first" column); one warm-up run of each;
# then TDL_ALT_PAIRS (default 10, at least 10) pairs REF, NEW, REF, NEW, ...
# Wall time, user+sys CPU time and peak RSS of every child come from wait4(),
# and the page cache is written back (sync) before each run, so no run pays
# for the writeback of the table the previous one wrote. Every run must exit
# with status 0.
#
# Environment:
#   TDL_ALT_PAIRS=10        timed pairs
#   TDL_ALT_DROP_CACHES=0   do not try to drop the page cache before the
#                           first runs
#   TDL_ALT_CPU=N           pin both builds to CPU N (as taskset -c N)
#   TDL_ALT_TMP=DIR         where the tables are written (default build/alternate)
#   TDL_BENCH_DIR           where sets live (default build/bench-data)
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 REF NEW [SET]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
data=${TDL_BENCH_DIR:-$root/build/bench-data}
set_arg=${3:-n100000-k0-s1}

if [[ -d $set_arg ]]; then
  set_dir=$set_arg
elif [[ $set_arg =~ ^n([0-9]+)-k([0-9]+)-s([0-9]+)$ ]]; then
  set_dir=$data/$set_arg
  n=${BASH_REMATCH[1]} k=${BASH_REMATCH[2]} seed=${BASH_REMATCH[3]}
  generator_sum=$(cksum <"$here/gen_schema.py" | cut -d' ' -f1)
  stamp="$n $k $seed $generator_sum"
  if [[ ! -f "$set_dir/n" || "$(cat "$set_dir/n")" != "$stamp" ]]; then
    rm -rf "$set_dir"
    echo "generating $n definitions in $((k + 1)) file(s) into $set_dir" >&2
    python3 "$here/gen_schema.py" -n "$n" -k "$k" --seed "$seed" -o "$set_dir" >/dev/null
    echo "$stamp" >"$set_dir/n"
  fi
else
  echo "$0: $set_arg is neither a folder nor a set name like n100000-k0-s1" >&2
  exit 2
fi

out_dir=${TDL_ALT_TMP:-$root/build/alternate}
mkdir -p "$out_dir"
work=$(mktemp -d "$out_dir/run-XXXXXX")
trap 'rm -rf "$work"' EXIT

SOURCE_DATE_EPOCH=1 python3 - "$1" "$2" "$set_dir" "$work" \
  "${TDL_ALT_PAIRS:-10}" "${TDL_ALT_DROP_CACHES:-1}" "${TDL_ALT_CPU:-}" <<'EOF'
import os
import statistics
import subprocess
import sys
import time

ref, new, set_dir, work, pairs, drop, cpu = sys.argv[1:]
pairs = int(pairs)
if pairs < 10:
    sys.exit("alternate.sh: at least 10 pairs (TDL_ALT_PAIRS=%d)" % pairs)
binaries = {"REF": os.path.realpath(ref), "NEW": os.path.realpath(new)}
for side, path in binaries.items():
    if not os.access(path, os.X_OK):
        sys.exit("alternate.sh: %s is not executable: %s" % (side, path))

libs = sorted((f for f in os.listdir(set_dir) if f.startswith("lib") and f.endswith(".tdl")),
              key=lambda f: int(f[3:-4]))
files = [os.path.join(set_dir, "main.tdl")] + [os.path.join(set_dir, f) for f in libs]
args = [files[0]]
for lib in files[1:]:
    args += ["+", lib]
output = os.path.join(work, "out.c")
args.append(output)
size = sum(os.path.getsize(f) for f in files)


def drop_caches():
    """None when the page cache was dropped, else why not."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return None
    except OSError as error:
        return error.strerror or str(error)


def run(side):
    """(wall s, user+sys s, peak RSS bytes) of one run."""
    if os.path.exists(output):
        os.remove(output)
    os.sync()
    with open(os.path.join(work, side + ".console"), "wb") as console:
        start = time.perf_counter()
        proc = subprocess.Popen([binaries[side]] + args, stdin=subprocess.DEVNULL,
                                stdout=console, stderr=subprocess.STDOUT, cwd=work)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(os.path.join(work, side + ".console"), "rb") as console:
            tail = console.read()[-2000:].decode("ascii", "replace")
        sys.exit("alternate.sh: %s exited with %d; its console ends:\n%s" % (side, code, tail))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


if cpu:
    os.sched_setaffinity(0, {int(cpu)})  # inherited by every run
load_before = os.getloadavg()[0]
first, why_not = {}, None
for side in ("REF", "NEW"):
    if drop != "0":
        why_not = drop_caches()
    first[side] = run(side)
for side in ("REF", "NEW"):
    run(side)  # warm-up
runs = {"REF": [], "NEW": []}
for _ in range(pairs):
    for side in ("REF", "NEW"):
        runs[side].append(run(side))

print("set %s: %d file(s), %.1f MB; %d pairs after one warm-up each" % (
    set_dir, len(files), size / 1e6, pairs))
print("REF %s" % binaries["REF"])
print("NEW %s" % binaries["NEW"])
if drop == "0":
    print("page cache: not dropped before the first runs (TDL_ALT_DROP_CACHES=0)")
elif why_not is None:
    print("page cache: dropped before each first run (cold)")
else:
    print("page cache: could not be dropped (%s); the first runs are first, not cold" % why_not)
if cpu:
    print("pinned to CPU %s" % cpu)
print()
print("%-4s %9s %9s %9s %9s %10s %10s %10s" % (
    "", "first s", "median s", "min s", "max s", "cpu med s", "RSS med", "RSS max"))
for side in ("REF", "NEW"):
    walls = [r[0] for r in runs[side]]
    cpus = [r[1] for r in runs[side]]
    rss = [r[2] for r in runs[side]]
    print("%-4s %9.3f %9.3f %9.3f %9.3f %10.3f %7.1f MB %7.1f MB" % (
        side, first[side][0], statistics.median(walls), min(walls), max(walls),
        statistics.median(cpus), statistics.median(rss) / 1e6, max(rss) / 1e6))


def ratio(pick, of=statistics.median):
    return of([pick(r) for r in runs["NEW"]]) / of([pick(r) for r in runs["REF"]])


pair_ratios = [n[0] / r[0] for r, n in zip(runs["REF"], runs["NEW"])]
print()
print("NEW/REF: wall median %.3f, wall min %.3f, cpu median %.3f, peak RSS median %.3f, "
      "first run %.3f" % (
          ratio(lambda r: r[0]), ratio(lambda r: r[0], min), ratio(lambda r: r[1]),
          ratio(lambda r: r[2]), first["NEW"][0] / first["REF"][0]))
print("pair ratios NEW/REF: median %.3f, range %.3f..%.3f; load average %.2f before, %.2f after" % (
    statistics.median(pair_ratios), min(pair_ratios), max(pair_ratios), load_before,
    os.getloadavg()[0]))
print("wall times, pair by pair (REF NEW):")
print("  " + "  ".join("%.3f %.3f" % (r[0], n[0]) for r, n in zip(runs["REF"], runs["NEW"])))
EOF
