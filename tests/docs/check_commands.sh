#!/usr/bin/env bash
# Checks the command lines that README.md and doc/*.md show in fenced code
# blocks against the registry commands.txt beside this script (its header
# says how to read and update it). It fails when a document shows a command
# that no entry names, when an entry names a command that no document shows
# any more, or when a run does not do what its entry expects.
#
#   check_commands.sh --source=DIR --build=DIR --compiler=FILE --work=DIR
#                     [--libdir=lib] [--cmake=FILE] [--ctest=FILE]
#   check_commands.sh --list --source=DIR
#       prints every command the documents show, with its place, in the
#       form an entry of the registry starts with.
#
# Plain bash, awk and coreutils: a fresh Debian machine has them.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
registry="$here/commands.txt"
source_dir="" build_dir="" compiler="" work="" libdir="lib" cmake="" ctest="" list=0
for arg; do
  case "$arg" in
    --source=*) source_dir="${arg#*=}" ;;
    --build=*) build_dir="${arg#*=}" ;;
    --compiler=*) compiler="${arg#*=}" ;;
    --work=*) work="${arg#*=}" ;;
    --libdir=*) libdir="${arg#*=}" ;;
    --cmake=*) cmake="${arg#*=}" ;;
    --ctest=*) ctest="${arg#*=}" ;;
    --list) list=1 ;;
    *) echo "check_commands.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done
if [ -z "$source_dir" ] || { [ "$list" = 0 ] && { [ -z "$build_dir" ] || [ -z "$compiler" ] || [ -z "$work" ]; }; }; then
  echo "usage: check_commands.sh --source=DIR --build=DIR --compiler=FILE --work=DIR [--libdir=D] [--cmake=F] [--ctest=F]" >&2
  echo "       check_commands.sh --list --source=DIR" >&2
  exit 2
fi
source_dir="$(cd "$source_dir" && pwd)"

# --- The documents' commands ------------------------------------------------
#
# One record a line, fields split by \037: document, line, kind, first,
# block start, text. Kind "cmd" is a line of a shell block (sh, bash, shell,
# console): every line but blanks and # comments, or in a console block
# only the lines after a "$ " prompt; a line that ends in \ goes on in the
# next. Kind "raw" is a line of a block with no language or "text": it is a
# command unless the registry says the block (by its first line, "first"
# 1) holds none. Other languages (cmake, c, json, vim, ...) are code.
doc_records() {
  (cd "$source_dir" && awk '
    BEGIN { OFS = "\037" }
    FNR == 1 { inblock = 0 }
    /^```/ {
      if (!inblock) {
        inblock = 1; start = FNR; first = 1; pending = ""
        lang = substr($0, 4); sub(/[ \t].*$/, "", lang)
        if (lang == "sh" || lang == "bash" || lang == "shell" || lang == "console") kind = "cmd"
        else if (lang == "" || lang == "text") kind = "raw"
        else kind = ""
      } else {
        if (pending != "") print FILENAME, at, kind, 0, start, pending
        inblock = 0
      }
      next
    }
    !inblock || kind == "" { next }
    {
      line = $0
      if (pending != "") { sub(/^[ \t]+/, "", line); line = pending " " line }
      else {
        if (line ~ /^[ \t]*$/) next
        if (kind == "cmd") {
          if (lang == "console") { if (line !~ /^\$ /) next; line = substr(line, 3) }
          else if (line ~ /^[ \t]*#/) next
        }
        at = FNR
      }
      if (kind == "cmd" && line ~ /\\$/) { sub(/[ \t]*\\$/, "", line); pending = line; next }
      pending = ""
      sub(/[ \t]+$/, "", line)
      print FILENAME, at, kind, first, start, line
      first = 0
    }' README.md doc/*.md)
}

if [ "$list" = 1 ]; then
  doc_records | while IFS=$'\037' read -r doc line kind first start text; do
    case "$kind$first" in
      cmd*) what="shell block" ;;
      raw1) what="untyped block, its first line" ;;
      *) what="untyped block" ;;
    esac
    printf '%s:%s (%s)\n$ %s\n' "$doc" "$line" "$what" "$text"
  done
  exit 0
fi

# --- The registry -------------------------------------------------------------

failures=0 checked=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

mapfile -t reg <"$registry"
declare -A entry_of=()  # command text -> entry number
entry_line=()           # entry -> index of its "$ " line in reg
entry_text=()
entry_kind=()           # run, not-run or not-a-command
entry_place=()          # where a document first shows it
entry_block=()          # document:line of the opening fence of that block
expectations=" status prints not-prints exists absent contains unchanged "
for i in "${!reg[@]}"; do
  line="${reg[$i]%"${reg[$i]##*[![:space:]]}"}"
  case "$line" in
    '' | '#'*) continue ;;
    '$ '*)
      n=${#entry_text[@]}
      text="${line#\$ }"
      if [ -n "${entry_of[$text]+x}" ]; then
        fail "commands.txt:$((i + 1)): a second entry for: $text"
      fi
      entry_of[$text]=$n entry_line[n]=$i entry_text[n]="$text" entry_kind[n]="" entry_place[n]=""
      continue ;;
  esac
  if [ ${#entry_text[@]} = 0 ]; then
    fail "commands.txt:$((i + 1)): a check before the first \"\$ \" line: $line"
    continue
  fi
  n=$((${#entry_text[@]} - 1))
  word="${line%%[[:space:]]*}"
  case "$word" in
    run) [ "$line" = run ] && entry_kind[n]="run${entry_kind[n]}" ;;
    not-run | not-a-command) entry_kind[n]="$word${entry_kind[n]}" ;;
    setup | covered-by) ;;
    *) [[ "$expectations" == *" $word "* ]] || fail "commands.txt:$((i + 1)): unknown check: $line" ;;
  esac
done
# Each entry either runs its command as written or says why not.
for n in "${!entry_text[@]}"; do
  case "${entry_kind[n]}" in
    run | not-run | not-a-command) ;;
    '') fail "commands.txt:$((entry_line[n] + 1)): neither \"run\" nor \"not-run REASON\" nor \"not-a-command WHAT\": ${entry_text[n]}" ;;
    *) fail "commands.txt:$((entry_line[n] + 1)): more than one of run, not-run, not-a-command: ${entry_text[n]}" ;;
  esac
done

# --- Documents against the registry -------------------------------------------

declare -A raw_block_is_code=()  # document:block start of untyped blocks that hold no command
while IFS=$'\037' read -r doc line kind first start text; do
  block="$doc:$start"
  if [ "$kind" = raw ]; then
    if [ "$first" = 1 ] && [ -n "${entry_of[$text]+x}" ] && [ "${entry_kind[${entry_of[$text]}]}" = not-a-command ]; then
      raw_block_is_code[$block]=1
      n=${entry_of[$text]}
      [ -n "${entry_place[n]}" ] || entry_place[n]="$doc:$line" entry_block[n]="$block"
      continue
    fi
    [ -z "${raw_block_is_code[$block]+x}" ] || continue
  fi
  if [ -z "${entry_of[$text]+x}" ]; then
    fail "$doc:$line: no entry in tests/docs/commands.txt for the command: $text"
    continue
  fi
  n=${entry_of[$text]}
  if [ "${entry_kind[n]}" = not-a-command ]; then
    fail "$doc:$line: shown as a command, registered as not-a-command: $text"
  fi
  [ -n "${entry_place[n]}" ] || entry_place[n]="$doc:$line" entry_block[n]="$block"
done < <(doc_records)
for n in "${!entry_text[@]}"; do
  if [ -z "${entry_place[n]}" ]; then
    fail "commands.txt:$((entry_line[n] + 1)): no document shows this any more: ${entry_text[n]}"
  fi
done

# --- Running the entries --------------------------------------------------------
#
# Each entry works in a scratch directory of its own holding copies of
# examples/ and the small schema in schema/, with HOME inside it,
# tdl2tags, build/tdl2tags and ./build/tdl2tags all naming the compiler
# under test and tdl2tags-compat the checker beside it. Commands run in
# bash -c without any startup file.

mkdir -p "$work"
work="$(cd "$work" && pwd)"
tools="$work/bin"
rm -rf "$tools" && mkdir -p "$tools"
ln -s "$compiler" "$tools/tdl2tags"
# The compatibility checker is built beside the compiler.
[ ! -x "$(dirname "$compiler")/tdl2tags-compat" ] || ln -s "$(dirname "$compiler")/tdl2tags-compat" "$tools/tdl2tags-compat"
[ -z "$cmake" ] || ln -s "$cmake" "$tools/cmake"
[ -z "$ctest" ] || ln -s "$ctest" "$tools/ctest"
ctest_command="${ctest:-ctest}"

# Runs a command in the scratch directory; the console goes to $2.
run_in_scratch() {
  local command="$1" console="$2"
  (cd "$scratch" && env -u BASH_ENV -u ENV -u CDPATH \
     HOME="$scratch/home" PATH="$tools:$PATH" \
     SOURCE_DIR="$source_dir" BUILD_DIR="$build_dir" TDL2TAGS="$compiler" LIBDIR="$libdir" \
     timeout 120 bash --noprofile --norc -o pipefail -c "$command" </dev/null >"$console" 2>&1)
}

# A path of a check: relative to the scratch directory unless it starts
# with ${SOURCE_DIR} or ${BUILD_DIR}; ${LIBDIR} is the library folder below
# an install prefix. Nothing else is expanded.
# shellcheck disable=SC2016 # the '${NAME}' patterns are literal
place_of() {
  local path="$1"
  path="${path//'${SOURCE_DIR}'/$source_dir}"
  path="${path//'${BUILD_DIR}'/$build_dir}"
  path="${path//'${LIBDIR}'/$libdir}"
  [[ "$path" == /* ]] || path="$scratch/$path"
  printf '%s' "$path"
}

# Checks one expectation against the run just made; returns 1 when it does
# not hold, with the reason in $why.
holds() {
  local word="$1" arg="$2" path text
  why=""
  case "$word" in
    status) [ "$status" = "$arg" ] || why="exit status $status, not $arg" ;;
    prints) [[ "$(<"$console")" == *"$arg"* ]] || why="the console lacks: $arg" ;;
    not-prints) [[ "$(<"$console")" != *"$arg"* ]] || why="the console holds: $arg" ;;
    exists) path="$(place_of "$arg")"; [ -e "$path" ] || [ -L "$path" ] || why="missing: $arg" ;;
    absent) path="$(place_of "$arg")"; { [ ! -e "$path" ] && [ ! -L "$path" ]; } || why="there: $arg" ;;
    contains)
      path="$(place_of "${arg%%[[:space:]]*}")" text="${arg#*[[:space:]]}"
      if [ ! -f "$path" ]; then why="missing: ${arg%%[[:space:]]*}"
      elif [[ "$(<"$path")" != *"$text"* ]]; then why="${arg%%[[:space:]]*} lacks: $text"; fi ;;
    unchanged)
      if [ ! -f "$snapshots/$arg" ]; then why="not there before the run: $arg"
      elif ! cmp -s "$scratch/$arg" "$snapshots/$arg"; then why="changed: $arg"; fi ;;
  esac
  [ -z "$why" ]
}

show_console() {
  echo "     console of: $1"
  sed -e 's/^/     | /' "$console" | head -n 40
}

for n in "${!entry_text[@]}"; do
  # An entry that no document shows, or that says neither run nor not-run,
  # has failed already.
  if [ -z "${entry_place[n]}" ] || [ -z "${entry_kind[n]}" ]; then continue; fi
  text="${entry_text[n]}" place="${entry_place[n]}"
  checked=$((checked + 1))
  scratch="$work/$n" snapshots="$work/$n.before" console="$work/$n.console"
  rm -rf "$scratch" "$snapshots" && mkdir -p "$scratch/home" "$scratch/build" "$snapshots"
  cp -R "$source_dir/examples" "$scratch/examples"
  cp "$here"/schema/* "$scratch/"
  ln -s "$compiler" "$scratch/build/tdl2tags"
  IFS=: read -r doc start <<<"${entry_block[n]}"
  awk -v s="$start" 'NR > s && /^```/ { exit } NR > s' "$source_dir/$doc" >"$scratch/block.txt"

  entry_failed=0
  i=$((entry_line[n] + 1))
  while [ "$i" -lt ${#reg[@]} ] && [[ "${reg[$i]}" != '$ '* ]]; do
    line="${reg[$i]%"${reg[$i]##*[![:space:]]}"}"
    i=$((i + 1))
    case "$line" in '' | '#'*) continue ;; esac
    word="${line%%[[:space:]]*}" arg=""
    [ "$word" = "$line" ] || arg="${line#*[[:space:]]}" arg="${arg#"${arg%%[![:space:]]*}"}"
    case "$word" in
      setup)
        if ! run_in_scratch "$arg" "$console"; then
          fail "$place: $text"; echo "     setup failed: $arg"; show_console "$arg"; entry_failed=1; break
        fi ;;
      covered-by)
        if ! "$ctest_command" --test-dir "$build_dir" -N -R "^${arg//./\\.}\$" 2>&1 | grep -q '^Total Tests: 1$'; then
          fail "$place: $text"; echo "     covered-by names no test of this build: $arg"; entry_failed=1
        fi ;;
      run)
        command="${arg:-$text}"
        # The expectations of this run are the lines up to the next run,
        # setup or entry.
        checks=()
        while [ "$i" -lt ${#reg[@]} ]; do
          next="${reg[$i]%"${reg[$i]##*[![:space:]]}"}"
          next_word="${next%%[[:space:]]*}"
          case "$next" in '' | '#'*) i=$((i + 1)); continue ;; '$ '*) break ;; esac
          [[ "$expectations" == *" $next_word "* ]] || break
          checks+=("$next")
          i=$((i + 1))
        done
        for check in "${checks[@]}"; do
          if [[ "$check" == unchanged* ]]; then
            path="${check#unchanged}" path="${path#"${path%%[![:space:]]*}"}"
            [ ! -f "$scratch/$path" ] || { mkdir -p "$snapshots/$(dirname "$path")" && cp -p "$scratch/$path" "$snapshots/$path"; }
          fi
        done
        run_in_scratch "$command" "$console"
        status=$?
        run_failed=0
        [[ " ${checks[*]%%[[:space:]]*} " == *" status "* ]] || checks=("status 0" "${checks[@]}")
        for check in "${checks[@]}"; do
          cw="${check%%[[:space:]]*}" ca=""
          [ "$cw" = "$check" ] || ca="${check#*[[:space:]]}" ca="${ca#"${ca%%[![:space:]]*}"}"
          if ! holds "$cw" "$ca"; then
            [ "$run_failed" = 1 ] || fail "$place: $text"
            echo "     $why"
            run_failed=1
          fi
        done
        if [ "$run_failed" = 1 ]; then
          show_console "$command"
          entry_failed=1
        fi ;;
      not-run | not-a-command) ;;
      *)
        fail "commands.txt:$i: a check with no run before it: $line"
        entry_failed=1 ;;
    esac
  done
  if [ "$entry_failed" = 0 ]; then
    case "${entry_kind[n]}" in
      not-run) echo "ok   $place (not run as written): $text" ;;
      not-a-command) echo "ok   $place (no command): $text" ;;
      *) echo "ok   $place: $text" ;;
    esac
  fi
done

echo "$checked documented commands and code blocks checked, $failures failure(s)"
[ "$failures" = 0 ]
