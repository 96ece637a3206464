# Drives tests/integration/generate-rules: tdl2tags_generate() from the
# source tree with TDL2TAGS_EXECUTABLE, one target per behaviour.

cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/src")
set(build "${WORK_DIR}/build")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/generate-rules/" DESTINATION "${source}")
set(odd "${source}/odd [x ]==] y")
file(WRITE "${odd}/main.tdl" "struct m { lib::d one; two::e other; };\n")
file(WRITE "${odd}/li[b.tdl" "module lib\nstruct d { int z; };\n")
file(WRITE "${odd}/two]==].tdl" "module two\nstruct e { int w; };\n")
tdl_run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${TDL_GENERATOR}"
        "-DTDL_MODULE=${TDL_SOURCE_DIR}/cmake/tdl2tags-generate.cmake"
        "-DTDL2TAGS_EXECUTABLE=${TDL_COMPILER}")

# SOURCE_DATE_EPOCH sets the time line; OUTPUT may name a subdirectory.
set(TDL_BUILD_ARGS --target good)
tdl_build("${build}" result out "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=1717423509)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "good: build failed:\n${out}")
endif()
set(good_table "${build}/gen/good-table.c")
file(READ "${good_table}" table)
tdl_expect_match("good, SOURCE_DATE_EPOCH" "${table}" "\n// Generated: Mon Jun 03 14:05:09 2024\n// From: ")

# Apart from that line the table is exactly what the compiler writes.
execute_process(COMMAND "${TDL_COMPILER}" "${source}/good.tdl" "${WORK_DIR}/direct.c"
                WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_QUIET)
file(READ "${WORK_DIR}/direct.c" direct)
string(REGEX REPLACE "\n// Generated: [^\n]*" "" direct "${direct}")
string(REGEX REPLACE "\n// Generated: [^\n]*" "" masked "${table}")
if(NOT direct STREQUAL masked)
  message(FATAL_ERROR "good: the rule's table differs from the compiler's:\n${table}")
endif()

# The header beside it declares the table and its rows.
set(good_header "${build}/gen/good-table.h")
file(READ "${good_header}" header)
tdl_expect_match("good, header" "${header}"
  "\nextern struct stdl_tag_info mtdl_[a-z_]+\\[\\];\n.*\nenum { mtdl_[a-z_]+_ROWS = [0-9]+ };\n")
tdl_expect_match("good, header" "${header}" "\n// Declares the tag table in good-table\\.c, generated from ")
file(TIMESTAMP "${good_header}" header_time "%s")

# With SOURCE_DATE_EPOCH the table is compared whole: another instant
# replaces it even though nothing else changed. The header, which does not
# change, is left as it was.
tdl_tick()
file(TOUCH "${source}/good.tdl")
tdl_build("${build}" result out "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0)
file(READ "${good_table}" table)
tdl_expect_match("good, another SOURCE_DATE_EPOCH" "${table}" "\n// Generated: Thu Jan 01 00:00:00 1970\n")
file(TIMESTAMP "${good_header}" touched_header_time "%s")
if(NOT touched_header_time STREQUAL header_time)
  message(FATAL_ERROR "good: an unchanged header was written again")
endif()

# An instant past the year 9999 is ignored by the compiler, which writes the
# local time; the rule then compares without the line, as it does without
# SOURCE_DATE_EPOCH, and a touch rewrites nothing. The last instant the
# year 9999 shows is taken.
foreach(epoch 253402300800 0253402300800 99999999999999999999999)
  tdl_build("${build}" result out "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${epoch})
  file(TIMESTAMP "${good_table}" table_time "%s")
  tdl_tick()
  file(TOUCH "${source}/good.tdl")
  tdl_build("${build}" result out "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${epoch})
  file(TIMESTAMP "${good_table}" touched_table_time "%s")
  if(NOT result STREQUAL "0" OR NOT touched_table_time STREQUAL table_time)
    message(FATAL_ERROR "good, SOURCE_DATE_EPOCH=${epoch}: the table was written again:\n${out}")
  endif()
endforeach()
tdl_tick()
file(TOUCH "${source}/good.tdl")
tdl_build("${build}" result out "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=253402300799)
file(READ "${good_table}" table)
tdl_expect_match("good, last SOURCE_DATE_EPOCH" "${table}" "\n// Generated: Fri Dec 31 23:59:59 9999\n")

# An output and a header named with a leading "-" are written.
set(TDL_BUILD_ARGS --target dash)
tdl_build("${build}" result out)
if(NOT result STREQUAL "0" OR NOT EXISTS "${build}/-dash.c" OR NOT EXISTS "${build}/-dash.h")
  message(FATAL_ERROR "dash: the step failed or wrote no table:\n${out}")
endif()

# CONST runs the compiler with -c: the table and its header are what it
# writes then, the header's comment line apart, which names the table's file.
set(TDL_BUILD_ARGS --target const_table)
tdl_build("${build}" result out)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "const_table: build failed:\n${out}")
endif()
execute_process(COMMAND "${TDL_COMPILER}" -c -H "${WORK_DIR}/direct-const.h" "${source}/good.tdl"
                        "${WORK_DIR}/direct-const.c"
                WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_QUIET)
foreach(kind c h)
  file(READ "${WORK_DIR}/direct-const.${kind}" direct)
  file(READ "${build}/const-table.${kind}" ruled)
  foreach(text direct ruled)
    string(REGEX REPLACE "\n// (Generated:|Declares the tag table in) [^\n]*" "" ${text} "${${text}}")
  endforeach()
  if(NOT direct STREQUAL ruled)
    message(FATAL_ERROR "const_table: the rule's const-table.${kind} differs from the compiler's -c one:\n${ruled}")
  endif()
endforeach()
tdl_expect_match("const_table, header" "${ruled}" "\nextern const struct stdl_tag_info mtdl_[a-z_]+\\[\\];\n")

# Paths with "[", "]" and "]==]": the rule reads every file, and an edit of
# a library reruns it.
set(TDL_BUILD_ARGS --target odd)
tdl_build("${build}" result out)
set(odd_table "${build}/odd [x ]==] y out/t[.c")
if(NOT result STREQUAL "0" OR NOT EXISTS "${odd_table}")
  message(FATAL_ERROR "odd: the step failed or wrote no table:\n${out}")
endif()
file(READ "${odd_table}" table)
tdl_expect_match("odd" "${table}" "//       [^\n]*/li\\[b\\.tdl\n//       [^\n]*/two\\]==\\]\\.tdl\n")
tdl_expect_match("odd" "${table}" "\nstruct stdl_tag_info odd_tags\\[\\] = {\n")
tdl_tick()
file(WRITE "${odd}/li[b.tdl" "module lib\nstruct d { int z; int added; };\n")
tdl_build("${build}" result out)
file(READ "${odd_table}" table)
tdl_expect_match("odd, edited library" "${table}" "\"added\"")

# A ";" in a definition file's path is taken: the rule depends on a link to
# the file, the compiler reads and names the file itself, and an edit of it
# makes the rule run again. A file the rule writes cannot be named with one:
# that is refused when the rule is made, with the path.
set(semi "${WORK_DIR}/semicolon")
file(MAKE_DIRECTORY "${semi}")
file(WRITE "${semi}/good.tdl" "struct m { lib::d one; };\n")
file(WRITE "${semi}/a;b.tdl" "module lib\nstruct d { int z; };\n")
file(WRITE "${semi}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.20)
project(semicolon NONE)
include([==[${TDL_SOURCE_DIR}/cmake/tdl2tags-generate.cmake]==])
tdl2tags_generate(S MAIN good.tdl LIBRARIES [[a;b.tdl]] OUTPUT semi.c)
add_custom_target(semi ALL DEPENDS \"\${S_STAMP}\")
if(REFUSE)
  tdl2tags_generate(T MAIN good.tdl OUTPUT [[x;y.c]])
endif()
")
tdl_run("${CMAKE_COMMAND}" -S "${semi}" -B "${semi}/build" -G "${TDL_GENERATOR}"
        "-DTDL2TAGS_EXECUTABLE=${TDL_COMPILER}")
set(TDL_BUILD_ARGS --target semi)
tdl_build("${semi}/build" result out)
if(NOT result STREQUAL "0" OR NOT EXISTS "${semi}/build/semi.c")
  message(FATAL_ERROR "semicolon: the step failed or wrote no table:\n${out}")
endif()
file(READ "${semi}/build/semi.c" table)
tdl_expect_match("semicolon" "${table}" "\n//       [^\n]*/semicolon/a;b\\.tdl\n")
# The edit is seen through the link (its time is the file's).
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
file(WRITE "${semi}/a;b.tdl" "module lib\nstruct d { int z; int added; };\n")
tdl_build("${semi}/build" result out)
file(READ "${semi}/build/semi.c" table)
tdl_expect_match("semicolon, edited library" "${table}" "\"added\"")
unset(TDL_BUILD_ARGS)
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${semi}" -B "${semi}/build-refused"
                        "-DTDL2TAGS_EXECUTABLE=${TDL_COMPILER}" -DREFUSE=1
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result STREQUAL "0")
  message(FATAL_ERROR "semicolon: an output path with \";\" was taken:\n${out}")
endif()
tdl_expect_match("semicolon" "${out}" "tdl2tags_generate: a path holds a \";\", which a build rule cannot name:[ \n]+[^\n]*/x;y\\.c\n")

# A file that the rule did not write is not overwritten: the step fails and
# the file stays as it was; HEADER names the header's place.
file(WRITE "${build}/foreign.c" "int hand_written;\n")
set(TDL_BUILD_ARGS --target foreign)
tdl_build("${build}" result out)
if(result STREQUAL "0")
  message(FATAL_ERROR "foreign: a hand-written file was replaced:\n${out}")
endif()
tdl_expect_match("foreign" "${out}" "foreign\\.c was not generated by tdl2tags; not overwritten\n")
file(READ "${build}/foreign.c" foreign)
if(NOT foreign STREQUAL "int hand_written;\n")
  message(FATAL_ERROR "foreign: the file changed:\n${foreign}")
endif()
file(REMOVE "${build}/foreign.c")
tdl_build("${build}" result out)
if(NOT result STREQUAL "0" OR NOT EXISTS "${build}/foreign.c" OR NOT EXISTS "${build}/include/foreign.h")
  message(FATAL_ERROR "foreign: no table and header once the file was gone:\n${out}")
endif()

# Whether a step fails comes from the errors that the compiler counted. Each
# case builds <target>, which writes <target>.c; the build log must match
# <log_regex>. A failed step leaves no table and gives its reason on one line
# right after the compiler's last words and before CMake's error, so there
# <log_regex> ends with the reason line. <out_var> gets the build log.
function(tdl_expect_step target expected log_regex out_var)
  set(TDL_BUILD_ARGS --target ${target})
  tdl_build("${build}" result out)
  set(${out_var} "${out}" PARENT_SCOPE)
  if(expected STREQUAL "pass")
    if(NOT result STREQUAL "0" OR NOT EXISTS "${build}/${target}.c")
      message(FATAL_ERROR "${target}: the step failed or wrote no table:\n${out}")
    endif()
    tdl_expect_match("${target}" "${out}" "${log_regex}")
  else()
    if(result STREQUAL "0")
      message(FATAL_ERROR "${target}: the step did not fail:\n${out}")
    endif()
    tdl_expect_match("${target}" "${out}"
      "${log_regex}\nCMake Error at [^\n]*tdl2tags-run\\.cmake:[0-9]+ \\(message\\):\n  tdl2tags: build step failed\n")
    if(EXISTS "${build}/${target}.c")
      message(FATAL_ERROR "${target}: the failed step left its table")
    endif()
  endif()
endfunction()

# An unresolved link and a duplicate tag: both resolution errors.
set(unresolved_line "Error \\(Line: 3\\): Unable to expand definition of -missing- in -thing-\nError \\(Line: 4\\): Illegal duplicate tag -a- of -b- in -holder-, first used on line 2\n")
# A resolution error fails the step; the table written regardless is not
# left behind.
tdl_expect_step(strict fail
  "${unresolved_line}tdl2tags: 2 resolution error\\(s\\) in the definitions of [^\n]*/strict\\.c" out)
# ALLOW_RESOLUTION_ERRORS keeps that table and the build going.
tdl_expect_step(lenient pass "${unresolved_line}" out)
file(READ "${build}/lenient.c" table)
tdl_expect_match("lenient" "${table}" "\nstruct stdl_tag_info lenient_tags\\[\\] = {\n")
# It allows nothing else: not an error in a definition file, nor one of the
# generator beside the allowed resolution error.
tdl_expect_step(syntax_lenient fail
  "syntax\\.tdl\\(3\\) : error: Illegal tag format\n1 error\\(s\\), 0 warning\\(s\\)\ntdl2tags: 1 error\\(s\\) in the definition files of [^\n]*/syntax_lenient\\.c"
  out)
tdl_expect_step(bad_name fail
  "${unresolved_line}Error: Table name -1bad- is not a C identifier; no table written\ntdl2tags: the compiler reported an error for [^\n]*/bad_name\\.c"
  out)
# Warnings, printed, fail nothing.
tdl_expect_step(warnings pass
  "\nWarning \\(Line: ?4\\): Changed name 'int' to 'int_'[^\n]*\nWarning: spare +: has not been referenced\n" out)

# Thousands of errors, among them ";" and "[" in the messages: each line
# reaches the build log, in order, though the log is larger than one
# command-line argument may be (128 KiB), and the reason counts them all.
set(many_text "")
set(many_console "")
foreach(line RANGE 1 3000)
  math(EXPR kind "${line} % 4")
  if(kind EQUAL 1)
    string(APPEND many_text "struct a${line} { int x as 1x; };\n")
    set(message_text "Illegal tag format")
  elseif(kind EQUAL 2)
    string(APPEND many_text "struct b${line} { int y; ] };\n")
    set(message_text "Unexpected closing version brackets")
  elseif(kind EQUAL 3)
    string(APPEND many_text "struct c${line} { int z; ; };\n")
    set(message_text "Encountered unexpected token: ;")
  else()
    string(APPEND many_text "struct d${line} { int q; } [;\n")
    set(message_text "Unexpected token [")
  endif()
  string(APPEND many_console "${source}/many.tdl(${line}) : error: ${message_text}\n")
endforeach()
string(APPEND many_console "3000 error(s), 0 warning(s)\n")
string(LENGTH "${many_console}" many_length)
if(many_length LESS_EQUAL 131072)
  message(FATAL_ERROR "many: the console of the fixture is only ${many_length} bytes")
endif()
file(WRITE "${source}/many.tdl" "${many_text}")
tdl_expect_step(many fail
  "\n3000 error\\(s\\), 0 warning\\(s\\)\ntdl2tags: 3000 error\\(s\\) in the definition files of [^\n]*/many\\.c" out)
string(FIND "${out}" "${many_console}" many_at)
if(many_at EQUAL -1)
  message(FATAL_ERROR "many: the build log lacks some of the compiler's lines")
endif()

# No table at all (the main file defines nothing, so the compiler writes
# nothing and says nothing): the build fails.
set(TDL_BUILD_ARGS --target empty)
tdl_build("${build}" result out)
if(result STREQUAL "0")
  message(FATAL_ERROR "empty: a missing table did not fail the build:\n${out}")
endif()
tdl_expect_match("empty" "${out}" "no table was written for [^\n]*nothing\\.tdl")

# The step on its own with a stand-in compiler <name>, which writes a table
# where it is asked to, prints <console>, runs the shell lines <diagnostics>
# (which may write the diagnostics file "$json") and ends with status 1.
# Resolution errors are allowed, so that nothing but the records decides.
# The step must fail with a reason matching <reason> and leave nothing.
function(tdl_expect_stand_in name console diagnostics reason)
  set(dir "${WORK_DIR}/${name}")
  file(MAKE_DIRECTORY "${dir}")
  set(script [=[#!/bin/sh
while [ $# -gt 1 ]; do
  if [ "$1" = --diagnostics-json ]; then json=$2; fi
  shift
done
printf 'table\n' > "$1"
printf '@console@'
@diagnostics@
exit 1
]=])
  string(CONFIGURE "${script}" script @ONLY)
  file(WRITE "${dir}/compiler.sh" "${script}")
  file(CHMOD "${dir}/compiler.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE "${dir}/settings.cmake"
       "set(TDL2TAGS_MAIN [==[${dir}/main.tdl]==])
set(TDL2TAGS_LIBRARIES [==[]==])
set(TDL2TAGS_TABLE [==[]==])
set(TDL2TAGS_OUTPUT [==[${dir}/table.c]==])
set(TDL2TAGS_HEADER [==[${dir}/table.h]==])
set(TDL2TAGS_STAMP [==[${dir}/table.stamp]==])
set(TDL2TAGS_ALLOW_RESOLUTION_ERRORS 1)
")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DTDL2TAGS_COMPILER=${dir}/compiler.sh"
                          "-DTDL2TAGS_SETTINGS=${dir}/settings.cmake"
                          -P "${TDL_SOURCE_DIR}/cmake/tdl2tags-run.cmake"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result STREQUAL "0")
    message(FATAL_ERROR "${name}: the step did not fail:\n${out}")
  endif()
  tdl_expect_match("${name}" "${out}" "${reason}")
  if(EXISTS "${dir}/table.c" OR EXISTS "${dir}/table.stamp.new")
    message(FATAL_ERROR "${name}: the failed step left its table")
  endif()
endfunction()

# Out of memory is the reason even when a table was written before.
tdl_expect_stand_in(out-of-memory
  [=[tdlpos version 0.90\n\n0 error(s), 0 warning(s)\nOut of memory\n]=]
  [=[cat > "$json" <<'END'
[
{"severity": "error", "code": "out-of-memory", "form": "plain", "file": null, "line": null, "column": null, "message": "Out of memory", "counted": true}
]
END]=]
  "Out of memory\ntdl2tags: the compiler ran out of memory while building [^\n]*/table\\.c\n")
# Without whole records the exit status speaks: no diagnostics file, or one
# cut short after an allowed error.
tdl_expect_stand_in(no-diagnostics
  [=[0 error(s), 0 warning(s)\n]=] ""
  "\ntdl2tags: the compiler reported an error for [^\n]*/table\\.c\n")
tdl_expect_stand_in(cut-diagnostics
  [=[0 error(s), 0 warning(s)\n]=]
  [=[cat > "$json" <<'END'
[
{"severity": "error", "code": "unresolved-link", "form": "resolution", "file": null, "line": 3, "column": null, "message": "Unable to expand", "counted": true},
{"severity": "error", "code": "write-fa
END]=]
  "\ntdl2tags: the compiler reported an error for [^\n]*/table\\.c\n")
