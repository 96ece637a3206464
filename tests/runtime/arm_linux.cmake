# The run-time library on a 32-bit Arm: every run-time case's table, written
# with -c, is compiled with the walker and the library for Linux on Arm
# (arm-linux-gnueabihf-gcc, linked statically) and walked under qemu-arm
# against the case's expectations.
#
# cmake -DTDL_SOURCE_DIR=<dir> -DTDL_COMPILER=<tdl2tags> -DWORK_DIR=<dir>
#       -P arm_linux.cmake
cmake_minimum_required(VERSION 3.20)
include("${TDL_SOURCE_DIR}/tests/integration/helpers.cmake")

find_program(arm_gcc arm-linux-gnueabihf-gcc NO_CACHE)
find_program(qemu_arm qemu-arm NO_CACHE)
if(NOT arm_gcc OR NOT qemu_arm)
  tdl_skip("arm-linux-gnueabihf-gcc or qemu-arm is not installed (Debian: gcc-arm-linux-gnueabihf, qemu-user)")
  return()
endif()
execute_process(COMMAND "${arm_gcc}" -print-file-name=libc.a
                OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${libc}")
  tdl_skip("the C library for Linux on Arm is not installed (Debian: libc6-dev-armhf-cross)")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(runtime_dir "${TDL_SOURCE_DIR}/runtime")
set(flags -O2 -std=c99 -Wall -Wextra -Wpedantic -Werror "-I${runtime_dir}")
tdl_run("${arm_gcc}" ${flags} -c "${runtime_dir}/tdl-lib.c" -o "${WORK_DIR}/tdl-lib.o")

file(GLOB cases LIST_DIRECTORIES true "${TDL_SOURCE_DIR}/tests/runtime/cases/*")
set(walked 0)
foreach(case_dir IN LISTS cases)
  if(NOT EXISTS "${case_dir}/expect")
    continue()
  endif()
  get_filename_component(name "${case_dir}" NAME)
  set(dir "${WORK_DIR}/${name}")
  file(COPY "${case_dir}/in/" DESTINATION "${dir}")
  file(STRINGS "${case_dir}/args" args)
  list(GET args -1 output)
  execute_process(COMMAND "${TDL_COMPILER}" -e -c ${args} WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${name}: tdl2tags -c failed:\n${out}")
  endif()
  file(STRINGS "${case_dir}/expect" table_line REGEX "^table ")
  string(REGEX REPLACE "^table +([A-Za-z_][A-Za-z0-9_]*).*" "\\1" table "${table_line}")
  file(STRINGS "${dir}/${output}" numbered_rows REGEX "^/\\* *[0-9]+ \\*/")
  list(LENGTH numbered_rows rows)

  tdl_run("${arm_gcc}" ${flags} -Wno-missing-braces -c "${dir}/${output}" -o "${dir}/table.o")
  tdl_run("${arm_gcc}" ${flags} "-DTDL_TABLE=${table}" -DTDL_TABLE_CONST=const
          -c "${TDL_SOURCE_DIR}/tests/runtime/walker.c" -o "${dir}/walker.o")
  tdl_run("${arm_gcc}" -static "${dir}/table.o" "${dir}/walker.o" "${WORK_DIR}/tdl-lib.o"
          -o "${dir}/walker")
  execute_process(COMMAND "${qemu_arm}" "${dir}/walker" "${case_dir}/expect" ${rows}
                  RESULT_VARIABLE result OUTPUT_VARIABLE walk ERROR_VARIABLE walk)
  if(NOT result STREQUAL "0" OR NOT walk MATCHES "blocks in ${rows} rows as expected\n$")
    message(FATAL_ERROR "${name}: the walk under qemu-arm ended with ${result}:\n${walk}")
  endif()
  math(EXPR walked "${walked} + 1")
endforeach()
if(walked EQUAL 0)
  message(FATAL_ERROR "no run-time case was found")
endif()
message("${walked} tables walked under qemu-arm")
