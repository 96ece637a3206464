# Installs the project into a scratch prefix, builds examples/cmake-consumer
# against it from scratch and checks what edits of its definition files
# rebuild: a touched library file reruns only the table rule, a changed one
# recompiles only the table, a broken one fails the build with the
# diagnostic shown. Runs once with the project's generator and once more
# with Ninja when that is available. Last, shared libraries take tables and
# the run-time library in.

cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
tdl_install("${prefix}")

set(lsp_files "")
if(TDL_LSP)
  set(lsp_files bin/tdl2tags-lsp share/man/man1/tdl2tags-lsp.1.gz)
endif()
foreach(installed ${lsp_files}
    bin/tdl2tags bin/tdlpos bin/tdl2tags-compat include/tdl-lib.h
    ${TDL_INSTALL_LIBDIR}/libtdl-lib.a
    ${TDL_INSTALL_LIBDIR}/pkgconfig/tdl-lib.pc
    ${TDL_INSTALL_LIBDIR}/cmake/tdl2tags/tdl2tags-config.cmake
    ${TDL_INSTALL_LIBDIR}/cmake/tdl2tags/tdl2tags-config-version.cmake
    ${TDL_INSTALL_LIBDIR}/cmake/tdl2tags/tdl2tags-compat.cmake
    ${TDL_INSTALL_LIBDIR}/cmake/tdl2tags/tdl2tags-compat-run.cmake
    share/man/man1/tdl2tags.1.gz share/man/man1/tdl2tags-compat.1.gz share/doc/tdl2tags/copyright)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
if(NOT IS_SYMLINK "${prefix}/bin/tdlpos")
  message(FATAL_ERROR "bin/tdlpos is not a link")
endif()
execute_process(COMMAND "${prefix}/bin/tdlpos" OUTPUT_VARIABLE banner)
tdl_expect_match("tdlpos link" "${banner}" "^tdlpos version 0\\.90\n")

# pkg-config users get the same header and library and find the compiler.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${TDL_INSTALL_LIBDIR}/pkgconfig")
  execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs tdl-lib OUTPUT_VARIABLE flags RESULT_VARIABLE result)
  tdl_expect_match("pkg-config flags" "${flags}" "-I[^ ]*/include .*-ltdl-lib")
  execute_process(COMMAND "${PKG_CONFIG}" --variable=tdl2tags tdl-lib
                  OUTPUT_VARIABLE pc_compiler OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${pc_compiler}" pc_compiler)
  file(REAL_PATH "${prefix}/bin/tdl2tags" installed_compiler)
  if(NOT pc_compiler STREQUAL installed_compiler)
    message(FATAL_ERROR "pkg-config names ${pc_compiler} as the compiler")
  endif()
  string(REGEX MATCH "-I([^ \n]+)" include_flag "${flags}")
  if(NOT EXISTS "${CMAKE_MATCH_1}/tdl-lib.h")
    message(FATAL_ERROR "pkg-config include directory lacks tdl-lib.h: ${flags}")
  endif()
endif()

set(generators "${TDL_GENERATOR}")
find_program(NINJA ninja)
if(NINJA AND NOT TDL_GENERATOR STREQUAL "Ninja")
  list(APPEND generators Ninja)
endif()

set(consumer_options "")
if(TDL_SANITIZE)
  # The installed library is instrumented; its users must link the runtime.
  list(APPEND consumer_options "-DCMAKE_C_FLAGS=-fsanitize=address,undefined"
       "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()

file(READ "${CMAKE_CURRENT_LIST_DIR}/consumer.expected" expected_walk)
set(table_step "Generating tag table shop_tags\\.c")
set(compiler_ran "tdlpos version 0\\.90")
set(main_compiled "Building C object [^\n]*main\\.c\\.o")
set(table_compiled "Building C object [^\n]*shop_tags\\.c\\.o")
set(linked "Linking C executable")

set(index 0)
foreach(generator IN LISTS generators)
  math(EXPR index "${index} + 1")
  set(source "${WORK_DIR}/consumer${index}")
  set(build "${source}/build")
  file(COPY "${TDL_SOURCE_DIR}/examples/cmake-consumer/" DESTINATION "${source}")
  set(common "${source}/common.tdl")
  set(table "${build}/shop_tags.c")
  set(shop "${build}/shop")
  if(NOT generator MATCHES "Makefiles|Ninja$")
    set(shop "${build}/${TDL_CONFIG}/shop")
  endif()
  message("== consumer with ${generator}")

  tdl_run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${generator}"
          "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${TDL_C_COMPILER}"
          "-DCMAKE_BUILD_TYPE=${TDL_CONFIG}" ${consumer_options})

  tdl_build("${build}" result out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${generator}: first build failed:\n${out}")
  endif()
  foreach(step table_step compiler_ran main_compiled table_compiled linked)
    tdl_expect_match("${generator}, first build" "${out}" "${${step}}")
  endforeach()
  tdl_run("${shop}")
  execute_process(COMMAND "${shop}" OUTPUT_VARIABLE walk)
  if(NOT walk STREQUAL expected_walk)
    message(FATAL_ERROR "${generator}: the program printed\n${walk}\ninstead of\n${expected_walk}")
  endif()
  file(READ "${table}" first_table)
  tdl_expect_match("generated table" "${first_table}"
    "\n// Generated: (Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9][0-9][0-9][0-9]\n// From: [^\n]*shop\\.tdl\n//       [^\n]*common\\.tdl\n")

  # Nothing changed: nothing runs.
  tdl_build("${build}" result out)
  foreach(step table_step compiler_ran main_compiled table_compiled linked)
    tdl_expect_no_match("${generator}, unchanged sources" "${out}" "${${step}}")
  endforeach()

  # A touched library file reruns the compiler, but the table stays as it
  # was, time line included, so nothing is compiled or linked.
  tdl_tick()
  file(TOUCH "${common}")
  tdl_build("${build}" result out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${generator}: build after touch failed:\n${out}")
  endif()
  tdl_expect_match("${generator}, touched library" "${out}" "${table_step}")
  tdl_expect_match("${generator}, touched library" "${out}" "${compiler_ran}")
  foreach(step main_compiled table_compiled linked)
    tdl_expect_no_match("${generator}, touched library" "${out}" "${${step}}")
  endforeach()
  file(READ "${table}" touched_table)
  if(NOT touched_table STREQUAL first_table)
    message(FATAL_ERROR "${generator}: a touched library file changed the table")
  endif()
  tdl_build("${build}" result out)
  foreach(step table_step compiler_ran main_compiled table_compiled linked)
    tdl_expect_no_match("${generator}, after the touch" "${out}" "${${step}}")
  endforeach()

  # Another tag in the library: the table is recompiled; its header, which
  # names the table and counts its rows, stays as it was, so main.c is not.
  tdl_tick()
  file(READ "${common}" common_text)
  string(REPLACE "    ascii country as cc;\n" "    ascii country as ctry;\n" changed_text "${common_text}")
  file(WRITE "${common}" "${changed_text}")
  tdl_build("${build}" result out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${generator}: build after edit failed:\n${out}")
  endif()
  foreach(step table_step table_compiled linked)
    tdl_expect_match("${generator}, edited library" "${out}" "${${step}}")
  endforeach()
  tdl_expect_no_match("${generator}, edited library" "${out}" "${main_compiled}")
  execute_process(COMMAND "${shop}" OUTPUT_VARIABLE walk)
  tdl_expect_match("${generator}, edited library" "${walk}" "\n    ctry\n.*\nto has 3 members\n$")

  # A new member changes the row count in the header: main.c is compiled
  # again too.
  tdl_tick()
  string(REPLACE "    ascii country as ctry;\n" "    ascii country as ctry;\n    ascii zip;\n" changed_text "${changed_text}")
  file(WRITE "${common}" "${changed_text}")
  tdl_build("${build}" result out)
  foreach(step table_step table_compiled main_compiled linked)
    tdl_expect_match("${generator}, new member" "${out}" "${${step}}")
  endforeach()
  execute_process(COMMAND "${shop}" OUTPUT_VARIABLE walk)
  tdl_expect_match("${generator}, new member" "${walk}" "\n    ctry\n    zip\n.*\nto has 4 members\n$")

  # An error in the library fails the build and shows the diagnostic; the
  # table is gone, so a second attempt fails again instead of linking the
  # stale one.
  tdl_tick()
  string(REPLACE "    ascii zip;\n" "    ascii zip as 9zip;\n" broken_text "${changed_text}")
  file(WRITE "${common}" "${broken_text}")
  foreach(attempt 1 2)
    tdl_build("${build}" result out)
    if(result STREQUAL "0")
      message(FATAL_ERROR "${generator}: a definition error did not fail the build:\n${out}")
    endif()
    tdl_regex_escape(common_regex "${common}")
    tdl_expect_match("${generator}, broken library, attempt ${attempt}" "${out}"
                     "(^|\n)${common_regex}\\(7\\) : error: Illegal tag format\n")
    tdl_expect_no_match("${generator}, broken library, attempt ${attempt}" "${out}" "${linked}")
    if(EXISTS "${table}")
      message(FATAL_ERROR "${generator}: the failed step left ${table}")
    endif()
  endforeach()

  # Repaired: builds again.
  tdl_tick()
  file(WRITE "${common}" "${common_text}")
  tdl_build("${build}" result out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${generator}: build after repair failed:\n${out}")
  endif()
  execute_process(COMMAND "${shop}" OUTPUT_VARIABLE walk)
  if(NOT walk STREQUAL expected_walk)
    message(FATAL_ERROR "${generator}: after repair the program printed\n${walk}")
  endif()
endforeach()

# The run-time library is position-independent: shared libraries made with
# tdl2tags_generate(... TARGET) link it and serve their tables.
message("== shared libraries")
tdl_build_shared_consumer("installed prefix" "${prefix}" "${WORK_DIR}/shared")
