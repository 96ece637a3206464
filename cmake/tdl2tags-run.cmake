# Runs the tdl2tags compiler for one tdl2tags_generate() rule:
#   cmake -DTDL2TAGS_COMPILER=<exe> -DTDL2TAGS_SETTINGS=<file> -P tdl2tags-run.cmake
#
# The compiler's console goes straight to the build log. Whether the step
# fails, and the reason it gives, come from the diagnostics file that the
# compiler writes beside the table (--diagnostics-json): a counted error
# fails the step, unless the rule allows resolution errors and every counted
# error is one of them. A resolution error still leaves a table behind.
#
# The table and its header are written into a scratch folder under their own
# names, and each replaces the existing file only when it differs in more
# than its "// Generated:" line, so a touched but unchanged schema does not
# make the table's users recompile. When SOURCE_DATE_EPOCH is a number of
# seconds that the compiler takes (one up to the year 9999), the compiler
# writes that instant into the line and the files are compared whole.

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
# The diagnostics file goes beside them under a name that neither has.
set(diagnostics_name "diagnostics.json")
while(diagnostics_name STREQUAL fresh_name OR diagnostics_name STREQUAL fresh_header_name)
  string(PREPEND diagnostics_name "_")
endwhile()
set(fresh "${scratch}/${fresh_name}")
set(fresh_header "${scratch}/${fresh_header_name}")
set(diagnostics "${scratch}/${diagnostics_name}")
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

# Counts the counted errors of the diagnostics file <file> by kind:
#   <prefix>_READABLE   0 when the file is missing or not a whole array
#   <prefix>_MEMORY     1 when the run ran out of memory
#   <prefix>_READER     errors in the definition files (form "reader")
#   <prefix>_RESOLUTION errors with a resolution code
#   <prefix>_OTHER      any other counted error
#   <prefix>_NOTHING    1 when the main file defined nothing (a warning, and
#                       status 1 under -e: no table was written)
# The file holds one object a line between a "[" and a "]" line, and the
# compiler escapes ";", "[" and "]" inside strings, so the lines between
# those two make a CMake list as they stand. string(JSON) parses its whole
# input on every call: it is given one record at a time, never the file.
function(tdl2tags_count_errors file prefix)
  foreach(kind READABLE MEMORY READER RESOLUTION OTHER NOTHING)
    set(${prefix}_${kind} 0 PARENT_SCOPE)
  endforeach()
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    return()
  endif()
  file(READ "${file}" text)
  string(REPLACE "\r" "" text "${text}")
  set(records "")
  if(NOT text STREQUAL "[\n]\n")
    string(LENGTH "${text}" length)
    if(length LESS 6)
      return()
    endif()
    math(EXPR closing_at "${length} - 3")
    math(EXPR records_length "${length} - 5")
    string(SUBSTRING "${text}" 0 2 opening)
    string(SUBSTRING "${text}" ${closing_at} 3 closing)
    if(NOT opening STREQUAL "[\n" OR NOT closing STREQUAL "\n]\n")
      return()
    endif()
    string(SUBSTRING "${text}" 2 ${records_length} records)
    string(REPLACE ",\n" ";" records "${records}")
  endif()
  set(resolution_codes unresolved-link unresolved-plug-target recursive-plug duplicate-cardinality
                       duplicate-tag)
  set(memory 0)
  set(reader 0)
  set(resolution 0)
  set(other 0)
  set(nothing 0)
  foreach(record IN LISTS records)
    string(JSON severity ERROR_VARIABLE error GET "${record}" severity)
    if(error)
      return()
    endif()
    if(NOT severity STREQUAL "error")
      string(JSON code ERROR_VARIABLE error GET "${record}" code)
      if(error)
        return()
      endif()
      if(code STREQUAL "defines-nothing")
        set(nothing 1)
      endif()
      continue()
    endif()
    string(JSON counted ERROR_VARIABLE error GET "${record}" counted)
    if(error)
      return()
    endif()
    if(NOT counted STREQUAL "ON")
      continue()
    endif()
    string(JSON code ERROR_VARIABLE error GET "${record}" code)
    if(error)
      return()
    endif()
    string(JSON form ERROR_VARIABLE error GET "${record}" form)
    if(error)
      return()
    endif()
    if(code STREQUAL "out-of-memory")
      set(memory 1)
    elseif(code IN_LIST resolution_codes)
      math(EXPR resolution "${resolution} + 1")
    elseif(form STREQUAL "reader")
      math(EXPR reader "${reader} + 1")
    else()
      math(EXPR other "${other} + 1")
    endif()
  endforeach()
  set(${prefix}_READABLE 1 PARENT_SCOPE)
  set(${prefix}_MEMORY ${memory} PARENT_SCOPE)
  set(${prefix}_READER ${reader} PARENT_SCOPE)
  set(${prefix}_RESOLUTION ${resolution} PARENT_SCOPE)
  set(${prefix}_OTHER ${other} PARENT_SCOPE)
  set(${prefix}_NOTHING ${nothing} PARENT_SCOPE)
endfunction()

# Bracket arguments are made as the rule that runs this script makes them.
include("${CMAKE_CURRENT_LIST_DIR}/tdl2tags-generate.cmake")

# A name that begins with "-" is passed as "./name": the compiler refuses
# an output name that looks like a flag.
set(output_argument "${fresh_name}")
set(header_argument "${fresh_header_name}")
foreach(kind output header)
  if(${kind}_argument MATCHES "^-")
    string(PREPEND ${kind}_argument "./")
  endif()
endforeach()

# The command is written as code, each argument a bracket argument: a CMake
# list would run two paths into one after an unmatched "[".
set(arguments "")
foreach(argument IN ITEMS "${TDL2TAGS_COMPILER}" -e --diagnostics-json "${diagnostics_name}"
                          -H "${header_argument}")
  _tdl2tags_bracket(text "${argument}")
  string(APPEND arguments " ${text}")
endforeach()
if(TDL2TAGS_CONST)
  string(APPEND arguments " -c")
endif()
if(NOT TDL2TAGS_TABLE STREQUAL "")
  _tdl2tags_bracket(text "${TDL2TAGS_TABLE}")
  string(APPEND arguments " -s ${text}")
endif()
_tdl2tags_bracket(text "${TDL2TAGS_MAIN}")
string(APPEND arguments " ${text}")
if(NOT DEFINED TDL2TAGS_LIBRARY_COUNT)
  set(TDL2TAGS_LIBRARY_COUNT 0)
endif()
if(TDL2TAGS_LIBRARY_COUNT GREATER 0)
  math(EXPR last_library "${TDL2TAGS_LIBRARY_COUNT} - 1")
  foreach(i RANGE ${last_library})
    _tdl2tags_bracket(text "${TDL2TAGS_LIBRARY_${i}}")
    string(APPEND arguments " + ${text}")
  endforeach()
endif()
_tdl2tags_bracket(text "${output_argument}")
string(APPEND arguments " ${text}")
_tdl2tags_bracket(scratch_text "${scratch}")

# No output variable: the compiler writes to the build log itself, so its
# words come before the step's and none of them are held in memory.
cmake_language(EVAL CODE "execute_process(COMMAND ${arguments}
  WORKING_DIRECTORY ${scratch_text} RESULT_VARIABLE result)")

if(result STREQUAL "0" OR result STREQUAL "1")
  tdl2tags_count_errors("${diagnostics}" errors)
  if(NOT errors_READABLE)
    # Without the records the exit status alone speaks.
    if(result STREQUAL "1")
      fail("tdl2tags: the compiler reported an error for ${output}")
    endif()
  elseif(errors_MEMORY)
    fail("tdl2tags: the compiler ran out of memory while building ${output}")
  elseif(errors_READER GREATER 0)
    fail("tdl2tags: ${errors_READER} error(s) in the definition files of ${output}")
  elseif(errors_NOTHING AND errors_OTHER EQUAL 0 AND errors_RESOLUTION EQUAL 0)
    fail("tdl2tags: no table was written for ${TDL2TAGS_MAIN} (does it define anything?)")
  elseif(errors_OTHER GREATER 0 OR (result STREQUAL "1" AND errors_RESOLUTION EQUAL 0))
    fail("tdl2tags: the compiler reported an error for ${output}")
  elseif(errors_RESOLUTION GREATER 0 AND NOT TDL2TAGS_ALLOW_RESOLUTION_ERRORS)
    fail("tdl2tags: ${errors_RESOLUTION} resolution error(s) in the definitions of ${output}")
  endif()
else()
  fail("tdl2tags: the compiler failed (${result}) on ${TDL2TAGS_MAIN}")
endif()
if(NOT EXISTS "${fresh}")
  fail("tdl2tags: no table was written for ${TDL2TAGS_MAIN} (does it define anything?)")
endif()
if(NOT EXISTS "${fresh_header}")
  fail("tdl2tags: the compiler wrote no header for ${output} (it needs -H)")
endif()

set(generated_line_regex "(^|\n)// Generated: [^\n]*")
# The compiler's rule for SOURCE_DATE_EPOCH: digits only, and an instant
# that a four-digit year shows (up to 9999-12-31 23:59:59 UTC, 253402300799);
# any other value leaves the local time in the line.
set(compare_whole 0)
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch MATCHES "^[0-9]+$")
  string(REGEX REPLACE "^0+" "" epoch_digits "${epoch}")
  string(LENGTH "${epoch_digits}" epoch_length)
  # Twelve digits and fewer compare exactly as numbers.
  if(epoch_length LESS 12 OR (epoch_length EQUAL 12 AND epoch_digits LESS_EQUAL 253402300799))
    set(compare_whole 1)
  endif()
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
