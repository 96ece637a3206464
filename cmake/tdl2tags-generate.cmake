# tdl2tags_generate(<out_var> MAIN <file> [LIBRARIES <file>...] [TABLE <name>]
#                   [OUTPUT <file>] [ALLOW_RESOLUTION_ERRORS])
#
# Adds a build rule that compiles the definition file MAIN, together with the
# LIBRARIES, into a C tag table. <out_var> receives the rule's stamp file and
# the generated source file, in that order: add both to a target's sources or
# to the DEPENDS of a custom target. <out_var>_SOURCE is the generated file
# alone. (Make has no rule for the generated file itself, only for the stamp;
# listing the stamp first lets make run the rule before it looks at the file.)
#
# The compiler always exits with status 0, so the rule runs it through
# tdl2tags-run.cmake, which turns its diagnostics into a failed build step and
# leaves an existing table untouched when only its "// Generated:" line would
# change. The stamp, not the table, is the rule's output for that reason: the
# table keeps its time stamp and nothing that includes or compiles it reruns.
#
# The compiler is TDL2TAGS_EXECUTABLE when that is set (cross-compiling: a
# compiler that runs on the build machine), else the imported target
# tdl2tags::tdl2tags of the installed package, else the tdl2tags target of the
# project that builds the compiler itself.

include_guard(GLOBAL)

function(tdl2tags_generate out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_RESOLUTION_ERRORS" "MAIN;TABLE;OUTPUT" "LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tdl2tags_generate: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_MAIN)
    message(FATAL_ERROR "tdl2tags_generate: MAIN <file> is required")
  endif()
  if("TABLE" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "tdl2tags_generate: TABLE needs a name")
  endif()
  if("OUTPUT" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "tdl2tags_generate: OUTPUT needs a file name")
  endif()

  if(TDL2TAGS_EXECUTABLE)
    set(compiler "${TDL2TAGS_EXECUTABLE}")
    set(compiler_dependency "${TDL2TAGS_EXECUTABLE}")
  elseif(TARGET tdl2tags::tdl2tags)
    set(compiler "$<TARGET_FILE:tdl2tags::tdl2tags>")
    set(compiler_dependency tdl2tags::tdl2tags)
  elseif(TARGET tdl2tags)
    set(compiler "$<TARGET_FILE:tdl2tags>")
    set(compiler_dependency tdl2tags)
  else()
    message(FATAL_ERROR "tdl2tags_generate: no compiler; set TDL2TAGS_EXECUTABLE or find_package(tdl2tags)")
  endif()

  # Absolute paths throughout: the diagnostics then name files that an editor
  # can open from any directory.
  get_filename_component(main "${arg_MAIN}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(libraries "")
  foreach(library IN LISTS arg_LIBRARIES)
    get_filename_component(library "${library}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND libraries "${library}")
  endforeach()
  if(arg_OUTPUT)
    get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    get_filename_component(main_stem "${main}" NAME_WE)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${main_stem}_tags.c")
  endif()
  set(stamp "${output}.stamp")
  set(settings "${output}.settings.cmake")

  # The settings go into a file rather than onto the command line: lists of
  # paths survive intact, and a change of them makes the rule out of date
  # with every generator. file(CONFIGURE) rewrites it only when it changes.
  set(allow 0)
  if(arg_ALLOW_RESOLUTION_ERRORS)
    set(allow 1)
  endif()
  file(CONFIGURE OUTPUT "${settings}" CONTENT
"set(TDL2TAGS_MAIN [==[${main}]==])
set(TDL2TAGS_LIBRARIES [==[${libraries}]==])
set(TDL2TAGS_TABLE [==[${arg_TABLE}]==])
set(TDL2TAGS_OUTPUT [==[${output}]==])
set(TDL2TAGS_STAMP [==[${stamp}]==])
set(TDL2TAGS_ALLOW_RESOLUTION_ERRORS ${allow})
")

  get_filename_component(output_name "${output}" NAME)
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DTDL2TAGS_COMPILER=${compiler}" "-DTDL2TAGS_SETTINGS=${settings}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tdl2tags-run.cmake"
    DEPENDS "${main}" ${libraries} ${compiler_dependency} "${settings}"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tdl2tags-run.cmake"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Generating tag table ${output_name}"
    VERBATIM)
  set(${out_var} "${stamp}" "${output}" PARENT_SCOPE)
  set(${out_var}_SOURCE "${output}" PARENT_SCOPE)
endfunction()
