#!/usr/bin/env bash
# Runs two builds of the compiler on the same inputs and reports every
# difference a user could see: standard output, standard error, exit status
# and the files left in the working folder (new, changed or removed files,
# their types, modes and link counts, and their bytes).
#
#   bash bench/compare.sh REF NEW
#
# Inputs:
#   - every golden case under tests/golden (its args, in/ and links);
#   - every .tdl file under examples/, alone, with -e, with -H hdr.h and with
#     both, and the two example projects with their libraries;
#   - generated sets (bench/gen_schema.py) of 10^4, 10^5 and 10^6 definitions,
#     each in one file and split over 3 and 15 library files.
#
# Each run gets a fresh copy of its input folder, always at the same path, so
# the two builds see identical file names. Golden cases run without
# SOURCE_DATE_EPOCH, as golden_runner runs them; there the build date and
# time of the usage text and the time of the "// Generated:" line are masked,
# in exactly the forms golden_runner accepts. Everything else runs with
# SOURCE_DATE_EPOCH=1 and is compared unmasked, with cmp.
#
# Environment:
#   TDL_COMPARE_1M=0          skip the 10^6 sets
#   TDL_COMPARE_SIZES="..."   set sizes instead of "10000 100000 1000000"
#   TDL_COMPARE_LIBS="..."    library counts instead of "0 3 15"
#   TDL_COMPARE_ONLY=REGEX    run only the cases whose name matches
#   TDL_COMPARE_TMP=DIR       scratch folder (default build/compare)
#   TDL_COMPARE_KEEP=1        keep the scratch folders of differing cases
#   TDL_COMPARE_TIMEOUT=S     seconds a run may take (default 600)
#   TDL_BENCH_DIR, TDL_BENCH_SEED  as for bench/run.sh (sets are shared)
#
# Exit status: 0 when nothing differs, 1 on any difference, 2 on bad usage.
set -uo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 REF NEW" >&2
  exit 2
fi
for bin in "$1" "$2"; do
  if [[ ! -f "$bin" || ! -x "$bin" ]]; then
    echo "$0: not an executable file: $bin" >&2
    exit 2
  fi
done
ref=$(realpath "$1")
new=$(realpath "$2")

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
data=${TDL_BENCH_DIR:-$root/build/bench-data}
seed=${TDL_BENCH_SEED:-1}
only=${TDL_COMPARE_ONLY:-}
keep=${TDL_COMPARE_KEEP:-0}
limit=${TDL_COMPARE_TIMEOUT:-600}
if [[ -n "${TDL_COMPARE_SIZES:-}" ]]; then
  read -r -a sizes <<<"$TDL_COMPARE_SIZES"
elif [[ "${TDL_COMPARE_1M:-1}" == 0 ]]; then
  sizes=(10000 100000)
else
  sizes=(10000 100000 1000000)
fi
read -r -a lib_counts <<<"${TDL_COMPARE_LIBS:-0 3 15}"

scratch_root=${TDL_COMPARE_TMP:-$root/build/compare}
mkdir -p "$scratch_root"
scratch=$(mktemp -d "$scratch_root/run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cases=0
differing=0
failed_cases=()

# The build date and time of the usage text and the generation time, in the
# forms golden_runner masks.
mask() {  # file
  sed -zE \
    -e 's/(\n {21}tdl2tag {10})[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\n/\1<build date>\n/g' \
    -e 's/(\n {21}={7} {10})[0-9]{2}:[0-9]{2}:[0-9]{2}\n/\1<build time>\n/g' \
    -e 's/(^|\n)(\/\/ Generated: )[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n/\1\2<time>\n/g' \
    "$1"
}

report() {  # case, what
  echo "DIFF $1: $2"
}

# Compares two files; on a difference prints a short diff. Small files get
# a unified diff; large ones the first differing line of each, read with sed
# and never held in memory whole.
compare_file() {  # case label ref-file new-file masked
  local name=$1 label=$2 a=$3 b=$4 masked=$5
  if [[ $masked == 1 ]]; then
    mask "$a" >"$scratch/a.masked"
    mask "$b" >"$scratch/b.masked"
    a=$scratch/a.masked
    b=$scratch/b.masked
  fi
  if cmp -s "$a" "$b"; then return 0; fi
  report "$name" "$label differs"
  local size_a size_b
  size_a=$(stat -c %s "$a")
  size_b=$(stat -c %s "$b")
  if ((size_a < 262144 && size_b < 262144)); then
    diff -u --label "REF $label" --label "NEW $label" "$a" "$b" | head -n 24 | sed 's/^/    /'
  else
    local where line
    where=$(cmp "$a" "$b" 2>&1 | head -n 1)
    where=${where//"$scratch/"/}
    echo "    sizes $size_a and $size_b; $where"
    line=$(sed -n 's/.*, line \([0-9]*\)$/\1/p' <<<"$where")
    if [[ -n $line ]]; then
      echo "    REF: $(sed -n "${line}{p;q}" "$a" | cut -c1-200)"
      echo "    NEW: $(sed -n "${line}{p;q}" "$b" | cut -c1-200)"
    fi
  fi
  return 1
}

# One run in a fresh copy of the input folder at $scratch/work, moved to
# $scratch/SIDE afterwards so that the other build runs at the same path.
run_side() {  # side binary source-folder links-file env-mode args...
  local side=$1 binary=$2 source=$3 links=$4 mode=$5
  shift 5
  local work=$scratch/work
  rm -rf "$work" "$scratch/$side"
  mkdir -p "$work"
  if [[ -n $source ]]; then cp -a "$source/." "$work/"; fi
  if [[ -n $links && -f $links ]]; then
    local kind target link_name
    while read -r kind target link_name; do
      case $kind in
        symlink) ln -s "$target" "$work/$link_name" ;;
        hardlink) ln "$work/$target" "$work/$link_name" ;;
        *) echo "$links: cannot read [$kind $target $link_name]" >&2; return 2 ;;
      esac
    done <"$links"
  fi
  local -a environment
  if [[ $mode == golden ]]; then
    environment=(env -u SOURCE_DATE_EPOCH)
  else
    environment=(env SOURCE_DATE_EPOCH=1)
  fi
  (cd "$work" && "${environment[@]}" timeout -k 5 "$limit" "$binary" "$@" \
    </dev/null >"$scratch/$side.stdout" 2>"$scratch/$side.stderr")
  echo $? >"$scratch/$side.status"
  mv "$work" "$scratch/$side"
}

# What a folder holds after a run: type, mode, link count and name of every
# entry, and where each symlink points.
listing() {  # folder
  (cd "$1" && find . -mindepth 1 -printf '%y %m %n %p%l\n' | LC_ALL=C sort)
}

compare_case() {  # name source-folder links-file env-mode args...
  local name=$1 source=$2 links=$3 mode=$4
  shift 4
  if [[ -n $only && ! $name =~ $only ]]; then return 0; fi
  cases=$((cases + 1))
  local masked=0 ok=1
  if ! run_side ref "$ref" "$source" "$links" "$mode" "$@" ||
    ! run_side new "$new" "$source" "$links" "$mode" "$@"; then
    report "$name" "could not set up the working folder"
    differing=$((differing + 1))
    failed_cases+=("$name")
    return 0
  fi
  [[ $mode == golden ]] && masked=1

  local status_ref status_new
  status_ref=$(cat "$scratch/ref.status")
  status_new=$(cat "$scratch/new.status")
  if [[ $status_ref != "$status_new" ]]; then
    report "$name" "exit status $status_ref (REF), $status_new (NEW)"
    ok=0
  fi
  for status in "$status_ref" "$status_new"; do
    if [[ $status == 124 || $status == 137 ]]; then
      report "$name" "a run took longer than $limit s"
      ok=0
      break
    fi
  done
  compare_file "$name" stdout "$scratch/ref.stdout" "$scratch/new.stdout" $masked || ok=0
  compare_file "$name" stderr "$scratch/ref.stderr" "$scratch/new.stderr" $masked || ok=0

  listing "$scratch/ref" >"$scratch/ref.list"
  listing "$scratch/new" >"$scratch/new.list"
  if ! cmp -s "$scratch/ref.list" "$scratch/new.list"; then
    report "$name" "the working folders differ in entries (type mode links name)"
    diff -u --label REF --label NEW "$scratch/ref.list" "$scratch/new.list" | tail -n +3 |
      grep '^[-+]' | head -n 12 | sed 's/^/    /'
    ok=0
  fi
  local file
  while IFS= read -r -d '' file; do
    if [[ -f "$scratch/new/$file" && ! -L "$scratch/new/$file" ]]; then
      compare_file "$name" "file $file" "$scratch/ref/$file" "$scratch/new/$file" $masked || ok=0
    fi
  done < <(cd "$scratch/ref" && find . -type f -printf '%P\0' | LC_ALL=C sort -z)

  # A set the generator wrote must compile cleanly, or the comparison of
  # that set says little.
  if [[ $mode == set && ( $status_ref != 0 || ! -s "$scratch/ref/out.c" ) ]]; then
    report "$name" "REF wrote no table (exit status $status_ref); the set is broken"
    ok=0
  fi

  if [[ $ok == 0 ]]; then
    differing=$((differing + 1))
    failed_cases+=("$name")
    if [[ $keep == 1 ]]; then
      mkdir -p "$scratch_root/kept/$name"
      rm -rf "${scratch_root:?}/kept/$name"/*
      mv "$scratch"/ref* "$scratch"/new* "$scratch_root/kept/$name/"
      echo "    kept in $scratch_root/kept/$name"
    fi
  fi
  rm -rf "$scratch/ref" "$scratch/new"
  return 0
}

echo "REF $ref"
echo "NEW $new"

# Golden cases.
before=$differing
count=$cases
for dir in "$root"/tests/golden/*/; do
  dir=${dir%/}
  [[ -f $dir/args ]] || continue
  mapfile -t args <"$dir/args"
  in=""
  [[ -d $dir/in ]] && in=$dir/in
  compare_case "golden/$(basename "$dir")" "$in" "$dir/links" golden "${args[@]}"
done
echo "golden cases: $((cases - count)) run, $((differing - before)) differ"

# Examples: every definition file alone, with -e and with -H, in a copy of
# its folder; then each project with its library.
before=$differing
count=$cases
while IFS= read -r file; do
  rel=${file#"$root"/examples/}
  dir=$(dirname "$file")
  base=$(basename "$file")
  compare_case "examples/$rel" "$dir" "" fixed "$base" out.c
  compare_case "examples/$rel -e" "$dir" "" fixed -e "$base" out.c
  compare_case "examples/$rel -H" "$dir" "" fixed -H hdr.h "$base" out.c
  compare_case "examples/$rel -e -H" "$dir" "" fixed -e -H hdr.h "$base" out.c
done < <(find "$root/examples" -name '*.tdl' | LC_ALL=C sort)
compare_case "examples/order.tdl + extra.tdl" "$root/examples" "" fixed \
  -e -H hdr.h order.tdl + extra.tdl out.c
compare_case "examples/cmake-consumer/shop.tdl + common.tdl" "$root/examples/cmake-consumer" "" fixed \
  -e -H hdr.h -s shop_tags shop.tdl + common.tdl out.c
echo "examples: $((cases - count)) run, $((differing - before)) differ"

# Generated sets, made as bench/run.sh makes them and shared with it.
generator_sum=$(cksum <"$here/gen_schema.py" | cut -d' ' -f1)
generate() {  # n k directory
  local n=$1 k=$2 dir=$3 stamp="$1 $2 $seed $generator_sum"
  if [[ -f "$dir/n" && "$(cat "$dir/n")" == "$stamp" ]]; then return; fi
  rm -rf "$dir"
  echo "generating $n definitions in $((k + 1)) file(s) into $dir" >&2
  python3 "$here/gen_schema.py" -n "$n" -k "$k" --seed "$seed" -o "$dir" >/dev/null || return 1
  echo "$stamp" >"$dir/n"
}

before=$differing
count=$cases
for n in "${sizes[@]}"; do
  for k in "${lib_counts[@]}"; do
    name="set/n$n-k$k-s$seed"
    if [[ -n $only && ! $name =~ $only ]]; then continue; fi
    dir=$data/n$n-k$k-s$seed
    if ! generate "$n" "$k" "$dir"; then
      report "$name" "could not generate the set"
      differing=$((differing + 1))
      failed_cases+=("$name")
      continue
    fi
    args=(main.tdl)
    for ((i = 1; i <= k; i++)); do args+=(+ "lib$i.tdl"); done
    # Only the definition files are copied, not what bench/run.sh leaves
    # in the set's folder.
    mkdir -p "$scratch/input"
    rm -f "$scratch/input"/*
    cp "$dir/main.tdl" "$scratch/input/"
    for ((i = 1; i <= k; i++)); do cp "$dir/lib$i.tdl" "$scratch/input/"; done
    start=$SECONDS
    compare_case "$name" "$scratch/input" "" set "${args[@]}" out.c
    if ((n <= 10000)); then
      compare_case "$name -e -H" "$scratch/input" "" set -e -H tags.h "${args[@]}" out.c
    fi
    echo "$name: $((SECONDS - start)) s" >&2
    rm -rf "$scratch/input"
  done
done
echo "generated sets: $((cases - count)) run, $((differing - before)) differ"

echo "$cases case(s), $differing differ"
if ((differing > 0)); then
  printf '  %s\n' "${failed_cases[@]}"
  exit 1
fi
exit 0
