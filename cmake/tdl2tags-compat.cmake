# tdl2tags_check_compat(NAME <test> AGAINST <git-ref> MAIN <file>
#                       [LIBRARIES <file>...] [MODE backward|forward|both]
#                       [CATEGORY wire|table|source])
#
# Adds a CTest test <test> that compares the message set as the git
# revision <git-ref> holds it with the working tree: each old file is taken
# with "git show <git-ref>:<path>" from the repository that holds the file,
# at the path where the working tree has it. The test fails when
# tdl2tags-compat -e makes a finding of the chosen MODE and CATEGORY
# (defaults: both, wire), or when either version cannot be read; its output
# holds the findings in the compiler's form. Call enable_testing() (or
# include(CTest)) before it.
#
# The checker is TDL2TAGS_COMPAT_EXECUTABLE when that is set, else the
# imported target tdl2tags::compat of the installed package, else the
# tdl2tags-compat target of the project that builds it.

include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/tdl2tags-generate.cmake")

function(tdl2tags_check_compat)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;AGAINST;MAIN;MODE;CATEGORY" "LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tdl2tags_check_compat: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(keyword NAME AGAINST MAIN)
    if(NOT arg_${keyword})
      message(FATAL_ERROR "tdl2tags_check_compat: ${keyword} is required")
    endif()
  endforeach()
  if(arg_MODE AND NOT arg_MODE MATCHES "^(backward|forward|both)$")
    message(FATAL_ERROR "tdl2tags_check_compat: MODE is backward, forward or both, not ${arg_MODE}")
  endif()
  if(arg_CATEGORY AND NOT arg_CATEGORY MATCHES "^(wire|table|source)$")
    message(FATAL_ERROR "tdl2tags_check_compat: CATEGORY is wire, table or source, not ${arg_CATEGORY}")
  endif()

  if(TDL2TAGS_COMPAT_EXECUTABLE)
    set(checker "${TDL2TAGS_COMPAT_EXECUTABLE}")
  elseif(TARGET tdl2tags::compat)
    set(checker "$<TARGET_FILE:tdl2tags::compat>")
  elseif(TARGET tdl2tags-compat)
    set(checker "$<TARGET_FILE:tdl2tags-compat>")
  else()
    message(FATAL_ERROR "tdl2tags_check_compat: no checker; set TDL2TAGS_COMPAT_EXECUTABLE or find_package(tdl2tags)")
  endif()
  find_package(Git QUIET)
  if(NOT GIT_EXECUTABLE)
    message(FATAL_ERROR "tdl2tags_check_compat: git was not found")
  endif()

  # The settings go into a file, each text a bracket argument, so that the
  # paths and the revision reach the test's script intact.
  set(work "${CMAKE_CURRENT_BINARY_DIR}/tdl2tags-compat/${arg_NAME}")
  set(files "${arg_MAIN}" ${arg_LIBRARIES})
  set(lines "")
  set(count 0)
  foreach(file IN LISTS files)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    _tdl2tags_bracket(text "${path}")
    string(APPEND lines "set(TDL2TAGS_FILE_${count} ${text})\n")
    math(EXPR count "${count} + 1")
  endforeach()
  string(APPEND lines "set(TDL2TAGS_FILE_COUNT ${count})\n")
  set(TDL2TAGS_GIT "${GIT_EXECUTABLE}")
  set(TDL2TAGS_AGAINST "${arg_AGAINST}")
  set(TDL2TAGS_MODE "${arg_MODE}")
  set(TDL2TAGS_CATEGORY "${arg_CATEGORY}")
  set(TDL2TAGS_WORK "${work}")
  foreach(name IN ITEMS TDL2TAGS_GIT TDL2TAGS_AGAINST TDL2TAGS_MODE TDL2TAGS_CATEGORY TDL2TAGS_WORK)
    _tdl2tags_bracket(text "${${name}}")
    string(APPEND lines "set(${name} ${text})\n")
  endforeach()
  file(CONFIGURE OUTPUT "${work}/settings.cmake" CONTENT "@lines@" @ONLY)

  add_test(NAME "${arg_NAME}"
           COMMAND "${CMAKE_COMMAND}" "-DTDL2TAGS_COMPAT=${checker}"
                   "-DTDL2TAGS_SETTINGS=${work}/settings.cmake"
                   -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tdl2tags-compat-run.cmake")
endfunction()
