#!/usr/bin/env bash
# End-to-end benchmark of the compiler on generated message sets.
#
#   bash bench/run.sh            # 10^3 .. 10^6 definitions, then the micro-benchmarks
#
# Environment:
#   TDL_BENCH_1M=0        skip the 10^6 set (about 500 MB of input and 1 GB of output)
#   TDL_BENCH_SIZES="..." sizes to run instead of the default list
#   TDL_BENCH_LIBS=3      number of library files per set (0: one file)
#   TDL_BENCH_SEED=1      generator seed
#   TDL_BENCH_RUNS=5      timed runs per set
#   TDL_BENCH_RUNS_LARGE=5  timed runs of the 10^6 set
#   TDL_BENCH_THREADS=1   the compiler's -j
#   TDL_BENCH_MICRO=0     skip the Google Benchmark micro-benchmarks (and the
#                         floor program, which is built with them)
#   TDL_BENCH_DIR=...     where the sets are written (default build/bench-data)
#
# Builds build/bench-release, prints one line per set and writes
# bench/RESULTS.md. Generated sets are kept and reused while the generator,
# its seed and library count are unchanged.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build/bench-release"
data=${TDL_BENCH_DIR:-$root/build/bench-data}
libs=${TDL_BENCH_LIBS:-3}
seed=${TDL_BENCH_SEED:-1}
runs=${TDL_BENCH_RUNS:-5}
runs_large=${TDL_BENCH_RUNS_LARGE:-5}
micro=${TDL_BENCH_MICRO:-1}
if [[ -n "${TDL_BENCH_SIZES:-}" ]]; then
  read -r -a sizes <<<"$TDL_BENCH_SIZES"
elif [[ "${TDL_BENCH_1M:-1}" == 0 ]]; then
  sizes=(1000 10000 100000)
else
  sizes=(1000 10000 100000 1000000)
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTDL_BUILD_TESTS=OFF \
  -DTDL_BUILD_BENCHMARKS="$([[ $micro == 0 ]] && echo OFF || echo ON)" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# A set is regenerated when its stamp (size, libraries, seed, generator
# checksum) differs from the wanted one.
generator_sum=$(cksum <"$here/gen_schema.py" | cut -d' ' -f1)
generate() {  # n k directory
  local n=$1 k=$2 dir=$3 stamp="$1 $2 $seed $generator_sum"
  if [[ -f "$dir/n" && "$(cat "$dir/n")" == "$stamp" ]]; then return; fi
  rm -rf "$dir"
  echo "generating $n definitions into $dir" >&2
  python3 "$here/gen_schema.py" -n "$n" -k "$k" --seed "$seed" -o "$dir" >/dev/null
  echo "$stamp" >"$dir/n"
}

dirs=()
for n in "${sizes[@]}"; do
  generate "$n" "$libs" "$data/n$n-k$libs-s$seed"
  dirs+=("$data/n$n-k$libs-s$seed")
done

micro_out=""
if [[ $micro != 0 ]]; then
  generate 10000 0 "$data/n10000-k0-s$seed"
  micro_out="$data/micro.txt"
  echo "running the micro-benchmarks" >&2
  TDL_BENCH_FILE="$data/n10000-k0-s$seed/main.tdl" "$build/bench/tdl_bench" \
    --benchmark_min_time=0.5 2>/dev/null | grep -v '^\*\*\*WARNING' >"$micro_out"
fi

echo "$(nproc) cores; timing ${sizes[*]} definitions" >&2
floor=()
if [[ $micro != 0 ]]; then floor=(--floor "$build/bench/tdl_floor"); fi
python3 "$here/measure.py" --bin "$build/tdl2tags" --threads "${TDL_BENCH_THREADS:-1}" --runs "$runs" --runs-large "$runs_large" --out "$here/RESULTS.md" \
  ${micro_out:+--micro "$micro_out"} "${floor[@]}" "${dirs[@]}"
