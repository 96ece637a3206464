# Runs the tdl2tags compiler for one tdl2tags_generate() rule:
#   cmake -DTDL2TAGS_COMPILER=<exe> -DTDL2TAGS_SETTINGS=<file> -P tdl2tags-run.cmake
#
# The compiler runs with -e, so its exit status says whether the run reported
# an error. A resolution error still leaves a table behind; it fails the step
# unless the rule allows resolution errors, which the console tells apart.
#
# The table and its header are written into a scratch folder under their own
# names, and each replaces the existing file only when it differs in more
# than its "// Generated:" line, so a touched but unchanged schema does not
# make the table's users recompile. When SOURCE_DATE_EPOCH is set to a number
# of seconds, the compiler writes that instant into the line and the files
# are compared whole.

cmake_minimum_required(VERSION 3.20)

if(NOT TDL2TAGS_COMPILER OR NOT TDL2TAGS_SETTINGS)
  message(FATAL_ERROR "usage: cmake -DTDL2TAGS_COMPILER=<exe> -DTDL2TAGS_SETTINGS=<file> -P tdl2tags-run.cmake")
endif()
include("${TDL2TAGS_SETTINGS}")

set(output "${TDL2TAGS_OUTPUT}")
set(header "${TDL2TAGS_HEADER}")
set(scratch "${TDL2TAGS_STAMP}.new")
get_filename_component(output_name "${output}" NAME)
get_filename_component(header_name "${header}" NAME)
# The compiler runs in the scratch folder and is given the names relative
# to it, so the header names its table's file as "<name>.c", not by the
# scratch path.
set(fresh_name "${output_name}")
set(fresh_header_name "${header_name}")
if(output_name STREQUAL header_name)
  set(fresh_header_name "header/${header_name}")
endif()
set(fresh "${scratch}/${fresh_name}")
set(fresh_header "${scratch}/${fresh_header_name}")
file(REMOVE_RECURSE "${scratch}")
get_filename_component(fresh_header_dir "${fresh_header}" DIRECTORY)
get_filename_component(header_dir "${header}" DIRECTORY)
file(MAKE_DIRECTORY "${fresh_header_dir}" "${header_dir}")

# A failed step must not leave anything that a later build takes as current.
# The reason goes out on one unwrapped line, before CMake's own error text.
macro(fail message_text)
  file(REMOVE_RECURSE "${scratch}")
  file(REMOVE "${output}" "${header}" "${TDL2TAGS_STAMP}")
  message(NOTICE "${message_text}")
  message(FATAL_ERROR "tdl2tags: build step failed")
endmacro()

set(arguments -e -H "${fresh_header_name}")
if(NOT TDL2TAGS_TABLE STREQUAL "")
  list(APPEND arguments -s "${TDL2TAGS_TABLE}")
endif()
list(APPEND arguments "${TDL2TAGS_MAIN}")
foreach(library IN LISTS TDL2TAGS_LIBRARIES)
  list(APPEND arguments + "${library}")
endforeach()
list(APPEND arguments "${fresh_name}")

execute_process(
  COMMAND "${TDL2TAGS_COMPILER}" ${arguments}
  WORKING_DIRECTORY "${scratch}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE console
  ERROR_VARIABLE console)
# Pass the compiler's own words on to the build log unchanged.
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${console}")

if(result STREQUAL "1")
  # The run reported an error. Console lines that say which:
  #   file(N) : error: ...      the reader, with file and line
  #   Error (Line: N): ...      the resolution; the table is written regardless
  #   Out of memory             the run ended early
  # Any other error (output refused or not written, memory during grafting)
  # counts as neither.
  set(reader_errors 0)
  set(resolution_errors 0)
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
    elseif(line STREQUAL "Out of memory")
      set(out_of_memory 1)
    endif()
  endforeach()
  if(out_of_memory)
    fail("tdl2tags: the compiler ran out of memory while building ${output}")
  elseif(reader_errors GREATER 0)
    fail("tdl2tags: ${reader_errors} error(s) in the definition files of ${output}")
  elseif(resolution_errors EQUAL 0 OR console MATCHES "(^|\n)Error: ")
    fail("tdl2tags: the compiler reported an error for ${output}")
  elseif(NOT TDL2TAGS_ALLOW_RESOLUTION_ERRORS)
    fail("tdl2tags: ${resolution_errors} resolution error(s) in the definitions of ${output}")
  endif()
elseif(NOT result STREQUAL "0")
  fail("tdl2tags: the compiler failed (${result}) on ${TDL2TAGS_MAIN}")
endif()
if(NOT EXISTS "${fresh}")
  fail("tdl2tags: no table was written for ${TDL2TAGS_MAIN} (does it define anything?)")
endif()
if(NOT EXISTS "${fresh_header}")
  fail("tdl2tags: the compiler wrote no header for ${output} (it needs -H)")
endif()

set(generated_line_regex "(^|\n)// Generated: [^\n]*")
set(compare_whole 0)
if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(compare_whole 1)
endif()

# Moves <fresh_file> to <file>, or drops it when <file> holds the same text.
# Like the compiler, it leaves alone a file that it did not write: one that
# is not empty and does not begin with the two banner lines.
function(tdl2tags_replace fresh_file file)
  if(EXISTS "${file}")
    file(READ "${fresh_file}" fresh_text)
    file(READ "${file}" existing_text)
    string(REGEX MATCH "^[^\n]*\n[^\n]*\n" banner "${fresh_text}")
    string(FIND "${existing_text}" "${banner}" banner_at)
    if(NOT existing_text STREQUAL "" AND NOT banner_at EQUAL 0)
      file(REMOVE_RECURSE "${scratch}")
      file(REMOVE "${TDL2TAGS_STAMP}")
      message(NOTICE "tdl2tags: ${file} was not generated by tdl2tags; not overwritten")
      message(FATAL_ERROR "tdl2tags: build step failed")
    endif()
    if(NOT compare_whole)
      string(REGEX REPLACE "${generated_line_regex}" "\\1" fresh_text "${fresh_text}")
      string(REGEX REPLACE "${generated_line_regex}" "\\1" existing_text "${existing_text}")
    endif()
    if(existing_text STREQUAL fresh_text)
      return()
    endif()
  endif()
  file(RENAME "${fresh_file}" "${file}")
endfunction()

tdl2tags_replace("${fresh}" "${output}")
tdl2tags_replace("${fresh_header}" "${header}")
file(REMOVE_RECURSE "${scratch}")
file(TOUCH "${TDL2TAGS_STAMP}")
