#!/usr/bin/env bash
# Profiles the compiler on a generated message set.
#
#   bash bench/profile.sh [definitions]     # default 10000
#
# Uses perf (hardware instruction samples) when the machine offers them, else
# callgrind. Builds build/bench-profile: the release flags plus debug
# information, so that the profile names source lines. Prints the top
# functions (inclusive and self) and leaves the raw profile in the set's
# directory.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build/bench-profile"
n=${1:-10000}
libs=${TDL_BENCH_LIBS:-3}
dir="$root/build/bench-data/profile-n$n-k$libs"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" \
  -DTDL_BUILD_TESTS=OFF -DTDL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
if [[ ! -f "$dir/main.tdl" ]]; then
  python3 "$here/gen_schema.py" -n "$n" -k "$libs" -o "$dir" >/dev/null
fi
args=("$dir/main.tdl")
for lib in "$dir"/lib*.tdl; do [[ -e $lib ]] && args+=(+ "$lib"); done
args+=("$dir/out.c")

if perf stat -e instructions true 2>&1 | grep -q '[0-9] *instructions'; then
  perf record -e instructions -g -o "$dir/perf.data" "$build/tdl2tags" "${args[@]}" >/dev/null
  perf report -i "$dir/perf.data" --no-children --stdio --percent-limit 1 | head -80
else
  valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    "$build/tdl2tags" "${args[@]}" >/dev/null 2>"$dir/valgrind.log"
  echo "== self cost (instructions) =="
  callgrind_annotate "$dir/callgrind.out" | sed -n '1,60p'
  echo "== inclusive cost =="
  callgrind_annotate --inclusive=yes "$dir/callgrind.out" | sed -n '20,60p'
fi
