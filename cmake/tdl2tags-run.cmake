# Runs the tdl2tags compiler for one tdl2tags_generate() rule:
#   cmake -DTDL2TAGS_COMPILER=<exe> -DTDL2TAGS_SETTINGS=<file> -P tdl2tags-run.cmake
#
# The compiler reports every problem on standard output and exits with 0, so
# this script decides success: the table must have been written and no console
# line may be a diagnostic. A resolution error still leaves a table behind;
# it fails the step unless the rule allows resolution errors.
#
# The table is written under a temporary name and replaces the existing one
# only when it differs in more than its "// Generated:" line, so a touched but
# unchanged schema does not make the table's users recompile. When
# SOURCE_DATE_EPOCH is set, that line carries the given instant instead of the
# time of the run, and the table is compared whole.

cmake_minimum_required(VERSION 3.20)

if(NOT TDL2TAGS_COMPILER OR NOT TDL2TAGS_SETTINGS)
  message(FATAL_ERROR "usage: cmake -DTDL2TAGS_COMPILER=<exe> -DTDL2TAGS_SETTINGS=<file> -P tdl2tags-run.cmake")
endif()
include("${TDL2TAGS_SETTINGS}")

set(output "${TDL2TAGS_OUTPUT}")
set(fresh "${output}.new")
get_filename_component(output_dir "${output}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
file(REMOVE "${fresh}")

# A failed step must not leave anything that a later build takes as current.
# The reason goes out on one unwrapped line, before CMake's own error text.
macro(fail message_text)
  file(REMOVE "${fresh}" "${output}" "${TDL2TAGS_STAMP}")
  message(NOTICE "${message_text}")
  message(FATAL_ERROR "tdl2tags: build step failed")
endmacro()

set(arguments "")
if(NOT TDL2TAGS_TABLE STREQUAL "")
  list(APPEND arguments -s "${TDL2TAGS_TABLE}")
endif()
list(APPEND arguments "${TDL2TAGS_MAIN}")
foreach(library IN LISTS TDL2TAGS_LIBRARIES)
  list(APPEND arguments + "${library}")
endforeach()
list(APPEND arguments "${fresh}")

execute_process(
  COMMAND "${TDL2TAGS_COMPILER}" ${arguments}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE console
  ERROR_VARIABLE console)
# Pass the compiler's own words on to the build log unchanged.
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${console}")

if(NOT result STREQUAL "0")
  fail("tdl2tags: the compiler failed (${result}) on ${TDL2TAGS_MAIN}")
endif()

# Console lines that mean the definitions are wrong:
#   file(N) : error: ...      the reader, with file and line
#   Error (Line: N): ...      the resolution; the table is written regardless
#   Error: ...                the resolution ran out of memory (incomplete table),
#                             or the table was refused (its name, its size)
#   Out of memory             the run ended early
set(reader_errors 0)
set(resolution_errors 0)
set(other_errors 0)
set(out_of_memory 0)
string(REPLACE "\r" "" console "${console}")
# Split into lines for the scan only; characters that CMake lists treat
# specially are neutralised first.
string(REGEX REPLACE "[][;\\]" "_" console_lines "${console}")
string(REPLACE "\n" ";" console_lines "${console_lines}")
foreach(line IN LISTS console_lines)
  if(line MATCHES "^.+\\([0-9]+\\) : error: ")
    math(EXPR reader_errors "${reader_errors} + 1")
  elseif(line MATCHES "^Error \\(Line: ?[0-9]+\\)")
    math(EXPR resolution_errors "${resolution_errors} + 1")
  elseif(line MATCHES "^Error: ")
    math(EXPR other_errors "${other_errors} + 1")
  elseif(line STREQUAL "Out of memory")
    set(out_of_memory 1)
  endif()
endforeach()

if(out_of_memory)
  fail("tdl2tags: the compiler ran out of memory while building ${output}")
endif()
if(reader_errors GREATER 0)
  fail("tdl2tags: ${reader_errors} error(s) in the definition files of ${output}")
endif()
if(other_errors GREATER 0)
  fail("tdl2tags: the compiler reported an error while writing ${output}")
endif()
if(resolution_errors GREATER 0 AND NOT TDL2TAGS_ALLOW_RESOLUTION_ERRORS)
  fail("tdl2tags: ${resolution_errors} resolution error(s) in the definitions of ${output}")
endif()
if(NOT EXISTS "${fresh}")
  fail("tdl2tags: no table was written for ${TDL2TAGS_MAIN} (does it define anything?)")
endif()

file(READ "${fresh}" fresh_text)
set(generated_line_regex "(^|\n)// Generated: [^\n]*")
set(ignore_generated_line 1)
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    fail("tdl2tags: SOURCE_DATE_EPOCH is not a number of seconds: $ENV{SOURCE_DATE_EPOCH}")
  endif()
  # string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the environment itself.
  string(TIMESTAMP instant "%a %b %d %H:%M:%S %Y" UTC)
  string(REGEX REPLACE "${generated_line_regex}" "\\1// Generated: ${instant}" fresh_text "${fresh_text}")
  file(WRITE "${fresh}" "${fresh_text}")
  set(ignore_generated_line 0)
endif()

set(keep_existing 0)
if(EXISTS "${output}")
  file(READ "${output}" existing_text)
  if(ignore_generated_line)
    string(REGEX REPLACE "${generated_line_regex}" "\\1" existing_text "${existing_text}")
    string(REGEX REPLACE "${generated_line_regex}" "\\1" fresh_text "${fresh_text}")
  endif()
  if(existing_text STREQUAL fresh_text)
    set(keep_existing 1)
  endif()
endif()

if(keep_existing)
  file(REMOVE "${fresh}")
else()
  file(RENAME "${fresh}" "${output}")
endif()
file(TOUCH "${TDL2TAGS_STAMP}")
