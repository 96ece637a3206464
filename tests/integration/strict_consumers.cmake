# Builds tests/integration/strict-consumer against the installed package with
# gcc and with clang, as a C project (C99, C17) and as a C++-only project
# (C++17, C++20), every file under the strict warning sets and -Werror. Each
# program walks every block of its table, writable or const (CONST), through
# the table's header; a touched but unchanged definition file then reruns
# only the table rules.

cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
tdl_install("${prefix}")

# An instrumented library links only with the sanitizer runtime of the
# compiler that built it.
set(toolchains "")
if(TDL_SANITIZE)
  list(APPEND toolchains "${TDL_C_COMPILER}|${TDL_CXX_COMPILER}")
  set(sanitize "-fsanitize=address,undefined")
else()
  foreach(pair "gcc|g++" "clang|clang++")
    string(REPLACE "|" ";" pair_list "${pair}")
    list(GET pair_list 0 cc)
    list(GET pair_list 1 cxx)
    find_program(cc_path "${cc}" NO_CACHE)
    find_program(cxx_path "${cxx}" NO_CACHE)
    if(cc_path AND cxx_path)
      list(APPEND toolchains "${cc_path}|${cxx_path}")
    else()
      message("== ${cc} or ${cxx} not found: not tried")
    endif()
    unset(cc_path)
    unset(cxx_path)
  endforeach()
endif()

set(generator "${TDL_GENERATOR}")
find_program(NINJA ninja)
if(NINJA)
  set(generator Ninja)
endif()
file(READ "${CMAKE_CURRENT_LIST_DIR}/strict-consumer/expected" expected_walk)

set(index 0)
foreach(toolchain IN LISTS toolchains)
  string(REPLACE "|" ";" toolchain "${toolchain}")
  list(GET toolchain 0 cc)
  list(GET toolchain 1 cxx)
  foreach(language C CXX)
    math(EXPR index "${index} + 1")
    set(source "${WORK_DIR}/consumer${index}")
    set(build "${source}/build")
    file(COPY "${CMAKE_CURRENT_LIST_DIR}/strict-consumer/" DESTINATION "${source}")
    set(what "${cc}, ${language}")
    message("== ${what}")
    set(options "-DLANGUAGE=${language}")
    if(sanitize)
      list(APPEND options "-DCMAKE_${language}_FLAGS=${sanitize}" "-DCMAKE_EXE_LINKER_FLAGS=${sanitize}")
    endif()
    tdl_run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${generator}"
            "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${cc}" "-DCMAKE_CXX_COMPILER=${cxx}"
            "-DCMAKE_BUILD_TYPE=${TDL_CONFIG}" ${options})
    tdl_build("${build}" result out)
    if(NOT result STREQUAL "0")
      message(FATAL_ERROR "${what}: the strict build failed:\n${out}")
    endif()
    tdl_expect_no_match("${what}" "${out}" "warning:")
    file(GLOB programs "${build}/walk[0-9][0-9]" "${build}/walk[0-9][0-9]_const"
         "${build}/${TDL_CONFIG}/walk[0-9][0-9]" "${build}/${TDL_CONFIG}/walk[0-9][0-9]_const")
    list(LENGTH programs count)
    if(NOT count EQUAL 4)
      message(FATAL_ERROR "${what}: expected four programs, found: ${programs}")
    endif()
    foreach(program IN LISTS programs)
      execute_process(COMMAND "${program}" RESULT_VARIABLE result OUTPUT_VARIABLE walk ERROR_VARIABLE walk)
      if(NOT result STREQUAL "0" OR NOT walk STREQUAL expected_walk)
        message(FATAL_ERROR "${what}: ${program} (${result}) printed\n${walk}\ninstead of\n${expected_walk}")
      endif()
    endforeach()

    # The compiler reruns on a touched file, but neither the table nor its
    # header changes, so nothing is compiled or linked.
    tdl_tick()
    file(TOUCH "${source}/common.tdl")
    tdl_build("${build}" result out)
    if(NOT result STREQUAL "0")
      message(FATAL_ERROR "${what}: the build after a touch failed:\n${out}")
    endif()
    tdl_expect_match("${what}, touched library" "${out}" "Generating tag table walk_tags\\.c")
    tdl_expect_no_match("${what}, touched library" "${out}" "Building|Linking")
  endforeach()
endforeach()
