#!/usr/bin/env bash
# Builds the fuzz targets (CMake preset "fuzz": clang, libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs each of them for a
# bounded time. Fails on any crash, leak, sanitizer report, an input that
# takes longer than a second or one that needs too much memory.
#
#   fuzz/run.sh                   every target, TDL_FUZZ_SECONDS each
#   fuzz/run.sh reader_fuzzer     only the named targets
#
# Environment:
#   TDL_FUZZ_SECONDS   time per target in seconds (default 120)
#   TDL_FUZZ_RSS_MB    memory limit per target in MB (default 2048)
#   TDL_FUZZ_JOBS      build parallelism (default: number of processors)
#
# The corpus of each target lives in build/fuzz/corpus/<target> and grows
# from run to run; it is seeded from the golden cases and examples/ every
# time. A finding is left in build/fuzz/artifacts/ and its path printed;
# replay it with build/fuzz/fuzz/<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

seconds="${TDL_FUZZ_SECONDS:-120}"
rss_mb="${TDL_FUZZ_RSS_MB:-2048}"
jobs="${TDL_FUZZ_JOBS:-$(nproc)}"
build="$root/build/fuzz"
targets=("$@")
((${#targets[@]})) || targets=(reader_fuzzer run_fuzzer lsp_fuzzer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

corpus_root="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$artifacts"

# Seeds: every definition file on its own for the reader; for whole runs,
# the files of each golden case joined in command-line order by the line
# "+++" that run_fuzzer splits at.
seed_reader() {
  local dir="$1" file n=0
  mkdir -p "$dir"
  for file in "$root"/tests/golden/*/in/* "$root"/examples/*; do
    [ -f "$file" ] || continue
    cp "$file" "$dir/seed-$n"
    n=$((n + 1))
  done
}

seed_run() {
  local dir="$1" case args_file arg seed n=0
  mkdir -p "$dir"
  for case in "$root"/tests/golden/*/; do
    args_file="$case/args"
    [ -f "$args_file" ] && [ -d "$case/in" ] || continue
    seed="$dir/seed-$n"
    : >"$seed"
    local first=1
    while IFS= read -r arg || [ -n "$arg" ]; do
      [ -f "$case/in/$arg" ] || continue
      if ((first)); then first=0; else printf '\n+++\n' >>"$seed"; fi
      cat "$case/in/$arg" >>"$seed"
    done <"$args_file"
    n=$((n + 1))
  done
  for file in "$root"/examples/*.tdl; do
    [ -f "$file" ] || continue
    cp "$file" "$dir/seed-$n"
    n=$((n + 1))
  done
}

# Seeds for the server: the requests of each transcript case, framed as
# the golden runner frames them (one message a line), and for each
# definition file of the reader's seeds a session that opens it, edits it
# and asks each query about it. The workspace is the fuzz target's, which
# does not exist.
lsp_root=/nonexistent-tdl-fuzz

json_string() {
  local s="$1"
  s="${s//\\/\\\\}"
  s="${s//\"/\\\"}"
  s="${s//$'\t'/\\t}"
  s="${s//$'\r'/\\r}"
  s="${s//$'\n'/\\n}"
  printf '"%s"' "$s"
}

frame_lsp() {
  printf 'Content-Length: %d\r\n\r\n%s' "$(printf '%s' "$1" | wc -c)" "$1"
}

seed_lsp() {
  local dir="$1" case line file text uri method n=0 id=1
  mkdir -p "$dir"
  for case in "$root"/tests/golden/lsp-*/; do
    [ -f "$case/requests" ] || continue
    : >"$dir/seed-$n"
    while IFS= read -r line || [ -n "$line" ]; do
      case "$line" in raw:*) continue ;; esac
      line="${line//\$\{WORK\}/$lsp_root}"
      frame_lsp "$line" >>"$dir/seed-$n"
    done <"$case/requests"
    n=$((n + 1))
  done
  for file in "$root"/tests/golden/*/in/*.tdl "$root"/examples/*.tdl; do
    [ -f "$file" ] || continue
    text="$(head -c 4096 "$file")"
    uri="\"file://$lsp_root/$(basename "$file")\""
    {
      frame_lsp "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":$uri,\"languageId\":\"tdl\",\"version\":1,\"text\":$(json_string "$text")}}}"
      frame_lsp "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":{\"uri\":$uri,\"version\":2},\"contentChanges\":[{\"range\":{\"start\":{\"line\":1,\"character\":2},\"end\":{\"line\":1,\"character\":4}},\"text\":\"x;\"}]}}"
      for method in hover definition references completion documentSymbol; do
        frame_lsp "{\"jsonrpc\":\"2.0\",\"id\":$id,\"method\":\"textDocument/$method\",\"params\":{\"textDocument\":{\"uri\":$uri},\"position\":{\"line\":2,\"character\":9},\"context\":{\"includeDeclaration\":true}}}"
        id=$((id + 1))
      done
      frame_lsp "{\"jsonrpc\":\"2.0\",\"id\":$id,\"method\":\"workspace/symbol\",\"params\":{\"query\":\"\"}}"
    } >"$dir/seed-$n"
    n=$((n + 1))
  done
}

# run_fuzzer writes its files below TMPDIR. Each run of this script has a
# scratch folder of its own, so that two runs side by side (one target
# each) do not clear each other's; a target stopped by a finding leaves its
# files behind, and the folder goes when the script ends.
scratch="$(mktemp -d "$build/tmp.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for target in "${targets[@]}"; do
  corpus="$corpus_root/$target"
  case "$target" in
    reader_fuzzer) seed_reader "$corpus" ;;
    run_fuzzer) seed_run "$corpus" ;;
    lsp_fuzzer) seed_lsp "$corpus" ;;
    *) echo "fuzz/run.sh: unknown target $target" >&2; exit 2 ;;
  esac
  dict="$root/fuzz/tdl.dict"
  if [ "$target" = lsp_fuzzer ]; then
    # libFuzzer takes one dictionary: the language's words and the protocol's.
    dict="$build/lsp_fuzzer.dict"
    cat "$root/fuzz/tdl.dict" "$root/fuzz/lsp.dict" >"$dict"
  fi
  echo "== $target for ${seconds}s"
  log="$build/$target.log"
  if ! "$build/fuzz/$target" "$corpus" \
      -dict="$dict" \
      -max_total_time="$seconds" \
      -timeout=1 \
      -rss_limit_mb="$rss_mb" \
      -malloc_limit_mb="$rss_mb" \
      -max_len=8192 \
      -detect_leaks=1 \
      -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" >"$log" 2>&1; then
    echo "fuzz/run.sh: $target found a problem; last lines of $log:" >&2
    tail -n 60 "$log" >&2
    ls -1 "$artifacts"/"$target"-* 2>/dev/null >&2 || true
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" || true
  fi
done
exit "$status"
