# tdl2tags_generate(<out_var> MAIN <file> [LIBRARIES <file>...] [TABLE <name>]
#                   [OUTPUT <file>] [HEADER <file>] [TARGET <target>]
#                   [CONST] [ALLOW_RESOLUTION_ERRORS])
#
# Adds a build rule that compiles the definition file MAIN, together with the
# LIBRARIES, into a C tag table and a header that declares it (tdl2tags -H).
# <out_var> receives the rule's stamp file, the generated source file and the
# header, in that order: add them to a target's sources or to the DEPENDS of
# a custom target. <out_var>_SOURCE is the generated file alone,
# <out_var>_HEADER the header, <out_var>_STAMP the stamp. Paths may hold
# "[", "]" and "]==]", and in the definition files' paths ";" (a build rule
# cannot name a file it writes with one);
# where a path holds brackets, name the three one by one, quoted, rather
# than through the list <out_var>. (Make has no rule for the generated files
# themselves, only for the stamp; listing the stamp first lets make run the
# rule before it looks at them.) With TARGET, the function adds the three to
# that target's sources, links it with tdl2tags::runtime and puts the
# header's folder on its include path. With CONST the table and its
# declaration are const (tdl2tags -c), so the table lies in read-only memory.
#
# The rule runs the compiler through tdl2tags-run.cmake, which turns a failed
# run into a failed build step and leaves an existing table or header
# untouched when only its "// Generated:" line would change. The stamp, not
# the table, is the rule's output for that reason: the table keeps its time
# stamp and nothing that includes or compiles it reruns.
#
# The generated file is compiled as C when the project enables C, else as
# C++. It gets only the options its rows need to pass strict warning sets
# (see _tdl2tags_table_options) and TDL_TABLE_HEADER, which makes tdl-lib.h
# declare the table before its definition.
#
# The compiler is TDL2TAGS_EXECUTABLE when that is set (cross-compiling: a
# compiler that runs on the build machine), else the imported target
# tdl2tags::tdl2tags of the installed package, else the tdl2tags target of the
# project that builds the compiler itself.

include_guard(GLOBAL)

function(tdl2tags_generate out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_RESOLUTION_ERRORS;CONST" "MAIN;TABLE;OUTPUT;HEADER;TARGET" "LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tdl2tags_generate: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_MAIN)
    message(FATAL_ERROR "tdl2tags_generate: MAIN <file> is required")
  endif()
  if("TABLE" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "tdl2tags_generate: TABLE needs a name")
  endif()
  foreach(keyword OUTPUT HEADER)
    if(keyword IN_LIST arg_KEYWORDS_MISSING_VALUES)
      message(FATAL_ERROR "tdl2tags_generate: ${keyword} needs a file name")
    endif()
  endforeach()
  if("TARGET" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "tdl2tags_generate: TARGET needs a target name")
  endif()
  if(arg_TARGET AND NOT TARGET "${arg_TARGET}")
    message(FATAL_ERROR "tdl2tags_generate: TARGET ${arg_TARGET} is not a target")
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
  # The library paths are taken from the arguments one by one, never as a
  # CMake list: a list cannot hold a path with an unmatched "[" (the ";"
  # after it would no longer part two paths).
  set(library_count 0)
  set(in_libraries 0)
  math(EXPR last_argument "${ARGC} - 1")
  foreach(i RANGE 1 ${last_argument})
    set(argument "${ARGV${i}}")
    if(argument MATCHES "^(MAIN|TABLE|OUTPUT|HEADER|TARGET|CONST|ALLOW_RESOLUTION_ERRORS)$")
      set(in_libraries 0)
    elseif(argument STREQUAL "LIBRARIES")
      set(in_libraries 1)
    elseif(in_libraries)
      get_filename_component(library_${library_count} "${argument}" ABSOLUTE
                             BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      math(EXPR library_count "${library_count} + 1")
    endif()
  endforeach()
  if(arg_OUTPUT)
    get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    get_filename_component(main_stem "${main}" NAME_WE)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${main_stem}_tags.c")
  endif()
  if(arg_HEADER)
    get_filename_component(header "${arg_HEADER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    get_filename_component(output_dir "${output}" DIRECTORY)
    get_filename_component(output_stem "${output}" NAME_WLE)
    set(header "${output_dir}/${output_stem}.h")
  endif()
  if(header STREQUAL output)
    message(FATAL_ERROR "tdl2tags_generate: HEADER and OUTPUT name the same file ${output}")
  endif()
  set(stamp "${output}.stamp")
  set(settings "${output}.settings.cmake")
  # A ";" in a path would part it in two wherever CMake and make take a
  # list of files; "[", "]" and "]==]" are kept. A file the rule writes
  # must be named by it, so its path may hold none; a definition file whose
  # path holds one is named in the rule by a link to it in the build tree,
  # and the compiler still reads, and names, the file itself.
  foreach(path_name IN ITEMS output header)
    if("${${path_name}}" MATCHES ";")
      message(FATAL_ERROR "tdl2tags_generate: a path holds a \";\", which a build rule cannot name: ${${path_name}}")
    endif()
  endforeach()
  _tdl2tags_dependency(main_dependency "${main}")
  _tdl2tags_record_unit()
  if(library_count GREATER 0)
    math(EXPR last_library "${library_count} - 1")
  endif()

  # The settings go into a file rather than onto the command line: the
  # paths survive intact, and a change of them makes the rule out of date
  # with every generator. file(CONFIGURE) rewrites it only when it changes.
  set(allow 0)
  if(arg_ALLOW_RESOLUTION_ERRORS)
    set(allow 1)
  endif()
  set(const 0)
  if(arg_CONST)
    set(const 1)
  endif()
  # Each text goes in as a bracket argument that it cannot close, and
  # file(CONFIGURE) with @ONLY puts the values in without reading them again.
  _tdl2tags_bracket(main_text "${main}")
  _tdl2tags_bracket(table_text "${arg_TABLE}")
  _tdl2tags_bracket(output_text "${output}")
  _tdl2tags_bracket(header_text "${header}")
  _tdl2tags_bracket(stamp_text "${stamp}")
  set(library_lines "set(TDL2TAGS_LIBRARY_COUNT ${library_count})\n")
  set(depends "")
  if(library_count GREATER 0)
    foreach(i RANGE ${last_library})
      _tdl2tags_bracket(library_text "${library_${i}}")
      string(APPEND library_lines "set(TDL2TAGS_LIBRARY_${i} ${library_text})\n")
      _tdl2tags_dependency(library_dependency "${library_${i}}")
      _tdl2tags_bracket(library_dependency_text "${library_dependency}")
      string(APPEND depends " ${library_dependency_text}")
    endforeach()
  endif()
  file(CONFIGURE OUTPUT "${settings}" @ONLY CONTENT [=[set(TDL2TAGS_MAIN @main_text@)
@library_lines@set(TDL2TAGS_TABLE @table_text@)
set(TDL2TAGS_OUTPUT @output_text@)
set(TDL2TAGS_HEADER @header_text@)
set(TDL2TAGS_STAMP @stamp_text@)
set(TDL2TAGS_ALLOW_RESOLUTION_ERRORS @allow@)
set(TDL2TAGS_CONST @const@)
]=])

  # The rule is made from code with every path a bracket argument: each
  # stays one file, whatever brackets it holds.
  get_filename_component(output_name "${output}" NAME)
  _tdl2tags_bracket(main_dependency_text "${main_dependency}")
  _tdl2tags_bracket(settings_text "${settings}")
  _tdl2tags_bracket(compiler_text "-DTDL2TAGS_COMPILER=${compiler}")
  _tdl2tags_bracket(settings_define "-DTDL2TAGS_SETTINGS=${settings}")
  _tdl2tags_bracket(script_text "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tdl2tags-run.cmake")
  _tdl2tags_bracket(cmake_text "${CMAKE_COMMAND}")
  _tdl2tags_bracket(dependency_text "${compiler_dependency}")
  _tdl2tags_bracket(directory_text "${CMAKE_CURRENT_BINARY_DIR}")
  _tdl2tags_bracket(comment_text "Generating tag table ${output_name}")
  cmake_language(EVAL CODE "
    add_custom_command(
      OUTPUT ${stamp_text}
      BYPRODUCTS ${output_text} ${header_text}
      COMMAND ${cmake_text} ${compiler_text} ${settings_define} -P ${script_text}
      DEPENDS ${main_dependency_text}${depends} ${dependency_text} ${settings_text} ${script_text}
      WORKING_DIRECTORY ${directory_text}
      COMMENT ${comment_text}
      VERBATIM)")

  _tdl2tags_table_options("${output}" "${header}" "${arg_TARGET}")
  if(arg_TARGET)
    target_sources("${arg_TARGET}" PRIVATE "${stamp}" "${output}" "${header}")
    target_link_libraries("${arg_TARGET}" PUBLIC tdl2tags::runtime)
    get_filename_component(header_dir "${header}" DIRECTORY)
    target_include_directories("${arg_TARGET}" PUBLIC "$<BUILD_INTERFACE:${header_dir}>")
  endif()

  set(${out_var} "${stamp}" "${output}" "${header}" PARENT_SCOPE)
  set(${out_var}_STAMP "${stamp}" PARENT_SCOPE)
  set(${out_var}_SOURCE "${output}" PARENT_SCOPE)
  set(${out_var}_HEADER "${header}" PARENT_SCOPE)
endfunction()

# <out_var> = the path under which a build rule may depend on the file at
# <path>: the path itself, or, where it holds a ";", a symbolic link to it
# in the build tree whose name holds none (make and ninja follow the link
# to the file's time).
function(_tdl2tags_dependency out_var path)
  if(NOT path MATCHES ";")
    set(${out_var} "${path}" PARENT_SCOPE)
    return()
  endif()
  string(MD5 digest "${path}")
  get_filename_component(name "${path}" NAME)
  string(REPLACE ";" "_" name "${name}")
  set(link "${CMAKE_CURRENT_BINARY_DIR}/tdl2tags-inputs/${digest}-${name}")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/tdl2tags-inputs")
  file(CREATE_LINK "${path}" "${link}" RESULT failed SYMBOLIC)
  if(failed)
    message(FATAL_ERROR "tdl2tags_generate: cannot make a link to a path with \";\" (${failed}): ${path}")
  endif()
  set(${out_var} "${link}" PARENT_SCOPE)
endfunction()

# <out_var> = <text> as a bracket argument: [=[<text>]=] with as many "=" as
# it takes for <text> not to end the argument early.
function(_tdl2tags_bracket out_var text)
  set(equals "=")
  string(LENGTH "${text}" length)
  while(TRUE)
    string(FIND "${text}]${equals}]" "]${equals}]" at)
    if(at EQUAL length)
      break()
    endif()
    string(APPEND equals "=")
  endwhile()
  set(${out_var} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

# Source properties of a generated table: its language, the declaration from
# its header, and the warnings its rows set off, turned off for it alone:
#   -Wno-missing-braces   the rows leave out the braces of each struct
#                         (gcc and clang with -Wall; g++ when asked for)
#   -Wno-old-style-cast   "(stdl_tag_info*) 0" in every header row (C++)
#   -Wno-zero-as-null-pointer-constant
#                         NULL and "(stdl_tag_info*) 0" (clang++; g++'s NULL
#                         and casts do not set it off)
# Source properties belong to a directory: they are set where the rule is
# made and, for a TARGET from another directory, where that target is.
function(_tdl2tags_table_options source header target)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(language C)
  if(NOT "C" IN_LIST languages AND "CXX" IN_LIST languages)
    set(language CXX)
  endif()
  set(gnu_or_clang "$<COMPILE_LANG_AND_ID:${language},GNU,Clang,AppleClang>")
  set(cxx_gnu_or_clang "$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>")
  set(cxx_clang "$<COMPILE_LANG_AND_ID:CXX,Clang,AppleClang>")
  set(options
    "$<${gnu_or_clang}:-Wno-missing-braces>"
    "$<${cxx_gnu_or_clang}:-Wno-old-style-cast>"
    "$<${cxx_clang}:-Wno-zero-as-null-pointer-constant>")

  set(directories DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  if(target)
    list(APPEND directories TARGET_DIRECTORY "${target}")
  endif()
  set_property(SOURCE "${source}" ${directories} PROPERTY GENERATED TRUE)
  set_property(SOURCE "${header}" ${directories} PROPERTY GENERATED TRUE)
  set_property(SOURCE "${source}" ${directories} APPEND PROPERTY COMPILE_OPTIONS ${options})
  set_property(SOURCE "${source}" ${directories} APPEND PROPERTY
               COMPILE_DEFINITIONS "TDL_TABLE_HEADER=\"${header}\"")
  if(language STREQUAL "CXX")
    set_property(SOURCE "${source}" ${directories} PROPERTY LANGUAGE CXX)
  endif()
endfunction()

# Each call's main file and library files go into tdl2tags_units.json at the
# top of the build tree, where a language server finds which files compile
# together. The file is written once, when the configuration ends, and only
# rewritten when it changes. Reads main, library_count and library_<i> of
# the caller.
macro(_tdl2tags_record_unit)
  set(_tdl2tags_unit "{}")
  string(JSON _tdl2tags_unit SET "${_tdl2tags_unit}" main "\"\"")
  string(JSON _tdl2tags_unit SET "${_tdl2tags_unit}" libraries "[]")
  # string(JSON) takes JSON texts: each path is escaped into a string first.
  _tdl2tags_json_string(_tdl2tags_text "${main}")
  string(JSON _tdl2tags_unit SET "${_tdl2tags_unit}" main "${_tdl2tags_text}")
  if(library_count GREATER 0)
    math(EXPR _tdl2tags_last "${library_count} - 1")
    foreach(_tdl2tags_i RANGE ${_tdl2tags_last})
      _tdl2tags_json_string(_tdl2tags_text "${library_${_tdl2tags_i}}")
      string(JSON _tdl2tags_unit SET "${_tdl2tags_unit}" libraries ${_tdl2tags_i} "${_tdl2tags_text}")
    endforeach()
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY TDL2TAGS_UNITS ",${_tdl2tags_unit}")
  get_property(_tdl2tags_deferred GLOBAL PROPERTY TDL2TAGS_UNITS_DEFERRED)
  if(NOT _tdl2tags_deferred)
    set_property(GLOBAL PROPERTY TDL2TAGS_UNITS_DEFERRED 1)
    cmake_language(DEFER DIRECTORY "${CMAKE_BINARY_DIR}" CALL _tdl2tags_write_units)
  endif()
endmacro()

function(_tdl2tags_json_string out_var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(_tdl2tags_write_units)
  get_property(units GLOBAL PROPERTY TDL2TAGS_UNITS)
  string(SUBSTRING "${units}" 1 -1 units)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/tdl2tags_units.json"
       CONTENT "{\"version\": 1, \"units\": [@units@]}\n" @ONLY)
endfunction()
