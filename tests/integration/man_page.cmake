# The manual pages render without a warning, and their sections are there.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

find_program(GROFF groff)
find_program(MAN man)
if(NOT GROFF AND NOT MAN)
  tdl_skip("neither groff nor man is installed")
  return()
endif()

function(check_page page sections phrases)
if(GROFF)
  # -ww: all warnings; -z: no output; anything printed is a warning.
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result STREQUAL "0" OR NOT out STREQUAL "")
    message(FATAL_ERROR "groff (${result}):\n${out}")
  endif()
endif()
if(MAN)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80 MAN_KEEP_FORMATTING=0 "${MAN}" -l "${page}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT result STREQUAL "0" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "man -l (${result}):\n${errors}")
  endif()
  # Drop overstriking in case the pager formatting was kept.
  string(ASCII 8 backspace)
  string(REGEX REPLACE ".${backspace}" "" text "${text}")
  foreach(section IN LISTS sections)
    tdl_expect_match("man page ${page}" "${text}" "\n${section}\n")
  endforeach()
  foreach(phrase IN LISTS phrases)
    tdl_regex_escape(regex "${phrase}")
    tdl_expect_match("man page ${page}" "${text}" "${regex}")
  endforeach()
endif()
endfunction()

check_page("${TDL_SOURCE_DIR}/doc/tdl2tags.1"
  "NAME;SYNOPSIS;OPTIONS;ARGUMENTS;EXAMPLES;CONSOLE OUTPUT;EXIT STATUS;FILES"
  "syntax.tdl + a.tdl + b.tdl taginfo.c extra;tdlpos version 0.90;Insufficient arguments;ALLOW_RESOLUTION_ERRORS")
check_page("${TDL_SOURCE_DIR}/doc/tdl2tags-compat.1"
  "NAME;SYNOPSIS;OPTIONS;RULES;EXAMPLES;CONSOLE OUTPUT;EXIT STATUS;FILES"
  "[TAG_SAME] lib::reading.unit;ADDITION_IN_VERSION_BRACKETS;not compared;tdl2tags_check_compat")
check_page("${TDL_SOURCE_DIR}/doc/tdl2tags-lsp.1"
  "NAME;SYNOPSIS;WORKSPACE;EDITORS;EXIT STATUS;FILES"
  "tdl2tags_units.json;buildDirectories;vim.lsp.buf_attach_client")
