#!/usr/bin/env bash
# -j against the I/O floor: on each set, alternating runs of the floor
# (bench/floor.cpp: reading the input in the compiler's blocks, splitting it
# into words, writing the table's bytes)
# and of the compiler at each thread count, through bench/alternate.sh, so
# that the "first" column is a cold run (page cache dropped where permitted)
# and the medians are warm ones.
#
#   bash bench/threads.sh [SET...]
#
# SET as for bench/alternate.sh; the default is the four sets of the
# thread-count figures in bench/PROFILE.md: n100000-k0-s1, n100000-k3-s1,
# n100000-k15-s1 and n1000000-k0-s1.
#
# Environment:
#   TDL_THREADS="1 4 8"   thread counts to time
#   TDL_ALT_PAIRS=10      pairs per thread count (see bench/alternate.sh)
#   TDL_BENCH_DIR         where sets live (default build/bench-data)
#
# Prints, per set and thread count, alternate.sh's summary with the floor as
# REF: NEW/REF is the compiler's time in floors.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build/bench-release"
data=${TDL_BENCH_DIR:-$root/build/bench-data}
read -r -a threads <<<"${TDL_THREADS:-1 4 8}"
sets=("$@")
((${#sets[@]})) || sets=(n100000-k0-s1 n100000-k3-s1 n100000-k15-s1 n1000000-k0-s1)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTDL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target tdl2tags tdl_floor >/dev/null

wrappers=$(mktemp -d)
trap 'rm -rf "$wrappers"' EXIT
for j in "${threads[@]}"; do
  printf '#!/bin/sh\nexec "%s" -j %s "$@"\n' "$build/tdl2tags" "$j" >"$wrappers/j$j"
  chmod +x "$wrappers/j$j"
done

for set in "${sets[@]}"; do
  if [[ -d $set ]]; then
    dir=$set
  elif [[ $set =~ ^n([0-9]+)-k([0-9]+)-s([0-9]+)$ ]]; then
    # Made as bench/alternate.sh makes it, so that both find it made.
    dir=$data/$set
    stamp="${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} $(cksum <"$here/gen_schema.py" | cut -d' ' -f1)"
    if [[ ! -f "$dir/n" || "$(cat "$dir/n")" != "$stamp" ]]; then
      rm -rf "$dir"
      python3 "$here/gen_schema.py" -n "${BASH_REMATCH[1]}" -k "${BASH_REMATCH[2]}" \
        --seed "${BASH_REMATCH[3]}" -o "$dir" >/dev/null
      echo "$stamp" >"$dir/n"
    fi
  else
    echo "$0: $set is neither a folder nor a set name like n100000-k0-s1" >&2
    exit 2
  fi
  args=("$dir/main.tdl")
  for lib in $(ls "$dir" | grep -E '^lib[0-9]+\.tdl$' | sort -V); do args+=(+ "$dir/$lib"); done
  "$build/tdl2tags" -j 1 "${args[@]}" "$wrappers/table.c" >/dev/null
  bytes=$(stat -c %s "$wrappers/table.c")
  inputs=("$dir/main.tdl")
  for lib in $(ls "$dir" | grep -E '^lib[0-9]+\.tdl$' | sort -V); do inputs+=("$dir/$lib"); done
  # The floor with the compiler's command line: it reads the inputs the
  # compiler reads and writes a file of the table's size where it would.
  {
    printf '#!/bin/sh\nfor out; do :; done\n'
    printf 'exec "%s" %s "$out"' "$build/bench/tdl_floor" "$bytes"
    printf ' "%s"' "${inputs[@]}"
    printf '\n'
  } >"$wrappers/floor"
  chmod +x "$wrappers/floor"
  for j in "${threads[@]}"; do
    echo "== $set at -j $j (REF: the floor)"
    bash "$here/alternate.sh" "$wrappers/floor" "$wrappers/j$j" "$set" | sed -n '/first s/,/^pair ratios/p'
  done
done
