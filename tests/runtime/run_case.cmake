# Runs one run-time case: tdl2tags writes the table, the table is compiled as
# C and as C++, each object is linked with the run-time library and the
# walker, and each walker checks the table against the case's `expect` file.
# The same again for the table written with -c, const: its rows are the
# same, and compiled as C or as C++ without its header it links and walks
# alike.
#
# cmake -DTDL2TAGS=<bin> -DCASE_DIR=<case> -DWORK_DIR=<dir> -DC_COMPILER=<cc>
#       -DCXX_COMPILER=<c++> -DCXX_COMPILER_ID=<id> -DRUNTIME_LIB=<libtdl-lib.a>
#       -DRUNTIME_INCLUDE=<dir> -DWALKER=<walker.c> [-DEXTRA_FLAGS="<flags>"]
#       -P run_case.cmake
#
# A case folder holds `args` (one argument per line, the last one the
# generated file), `in/` (the definition files) and `expect` (see walker.c;
# its `table` line names the table symbol).
cmake_minimum_required(VERSION 3.20)

foreach(var TDL2TAGS CASE_DIR WORK_DIR C_COMPILER CXX_COMPILER RUNTIME_LIB RUNTIME_INCLUDE WALKER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "run_case.cmake needs -D${var}=...")
  endif()
endforeach()
separate_arguments(extra_flags UNIX_COMMAND "${EXTRA_FLAGS}")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${CASE_DIR}/in/" DESTINATION "${WORK_DIR}")

file(STRINGS "${CASE_DIR}/args" args)
list(GET args -1 output)
# Runs tdl2tags in <dir>, with the flags given before the case's arguments.
function(generate dir)
  execute_process(COMMAND "${TDL2TAGS}" ${ARGN} ${args}
                  WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE console ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "tdl2tags exited with ${status}\n${console}\nstderr:\n${errors}")
  endif()
  # The definitions of every case are valid: a diagnostic means the case
  # tests something other than what its expectation describes.
  if(NOT console MATCHES "\n0 error\\(s\\), 0 warning\\(s\\)" OR console MATCHES "Error")
    message(FATAL_ERROR "tdl2tags reported errors:\n${console}")
  endif()
  if(NOT EXISTS "${dir}/${output}")
    message(FATAL_ERROR "tdl2tags wrote no ${output}:\n${console}")
  endif()
endfunction()
generate("${WORK_DIR}")

file(STRINGS "${CASE_DIR}/expect" table_line REGEX "^table ")
string(REGEX REPLACE "^table +([A-Za-z_][A-Za-z0-9_]*).*" "\\1" table "${table_line}")
if(table STREQUAL "" OR table STREQUAL table_line)
  message(FATAL_ERROR "${CASE_DIR}/expect names no table")
endif()
# The rows before the end marker are the numbered ones.
file(STRINGS "${WORK_DIR}/${output}" numbered_rows REGEX "^/\\* *[0-9]+ \\*/")
list(LENGTH numbered_rows rows)

function(run_step what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE step_status OUTPUT_VARIABLE step_out ERROR_VARIABLE step_err)
  if(NOT step_status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${step_status}):\n${step_out}${step_err}")
  endif()
  if(NOT "${step_out}${step_err}" STREQUAL "")
    message(STATUS "${what}:\n${step_out}${step_err}")
  endif()
endfunction()

set(c_flags -std=c99 -Wall -Wextra -Wpedantic -Werror "-I${RUNTIME_INCLUDE}" ${extra_flags})
set(cxx_flags -x c++ -std=c++11 -Wall -Wextra -Wpedantic -Werror "-I${RUNTIME_INCLUDE}" ${extra_flags})
# g++ takes the brace-elided rows as they are; clang++ asks for the same
# flag as C.
set(cxx_table_flags)
if(NOT CXX_COMPILER_ID STREQUAL "GNU")
  set(cxx_table_flags -Wno-missing-braces)
endif()

# The walker takes the row count from TDL_TABLE_ROWS in a file that includes
# the table, which must agree with the rows numbered in the text.
file(WRITE "${WORK_DIR}/rows.c"
     "#include <stdio.h>\n#include \"${output}\"\n"
     "int main(void) {\n"
     "  printf(\"%lu\", (unsigned long)TDL_TABLE_ROWS(${table}));\n"
     "  return 0;\n}\n")
run_step("compile the row count" "${C_COMPILER}" ${c_flags} -Wno-missing-braces rows.c
         "${RUNTIME_LIB}" -o rows)
execute_process(COMMAND "${WORK_DIR}/rows" RESULT_VARIABLE status OUTPUT_VARIABLE table_rows)
if(NOT status EQUAL 0 OR NOT table_rows STREQUAL rows)
  message(FATAL_ERROR "TDL_TABLE_ROWS gives ${table_rows} (${status}), the file numbers ${rows} rows")
endif()

run_step("compile ${output} as C" "${C_COMPILER}" ${c_flags} -Wno-missing-braces
         -c "${output}" -o table_c.o)
run_step("compile the walker as C" "${C_COMPILER}" ${c_flags} "-DTDL_TABLE=${table}"
         -c "${WALKER}" -o walker_c.o)
run_step("link the C walker" "${C_COMPILER}" ${extra_flags} table_c.o walker_c.o "${RUNTIME_LIB}"
         -o walker_c)
run_step("walk the C table" "${WORK_DIR}/walker_c" "${CASE_DIR}/expect" ${table_rows})

run_step("compile ${output} as C++" "${CXX_COMPILER}" ${cxx_flags} ${cxx_table_flags}
         -c "${output}" -o table_cxx.o)
run_step("compile the walker as C++" "${CXX_COMPILER}" ${cxx_flags} "-DTDL_TABLE=${table}"
         -c "${WALKER}" -o walker_cxx.o)
run_step("link the C++ walker" "${CXX_COMPILER}" ${extra_flags} table_cxx.o walker_cxx.o
         "${RUNTIME_LIB}" -o walker_cxx)
run_step("walk the C++ table" "${WORK_DIR}/walker_cxx" "${CASE_DIR}/expect" ${table_rows})

# The const table: the same file but for its opening, which declares the
# table const, with its bound (the rows and the end marker) and, for C++,
# C linkage.
set(const_dir "${WORK_DIR}/const")
file(COPY "${CASE_DIR}/in/" DESTINATION "${const_dir}")
generate("${const_dir}" -c)
file(READ "${WORK_DIR}/${output}" plain_text)
file(READ "${const_dir}/${output}" const_text)
math(EXPR bound "${rows} + 1")
set(const_opening "#ifdef __cplusplus\nextern \"C\"\n#endif\nconst struct stdl_tag_info ${table}[${bound}] = {\n")
string(FIND "${const_text}" "${const_opening}" opening_at)
if(opening_at LESS 0)
  message(FATAL_ERROR "the -c table does not open with\n${const_opening}\n${const_text}")
endif()
string(REPLACE "${const_opening}" "struct stdl_tag_info ${table}[] = {\n" unconst_text "${const_text}")
string(REGEX REPLACE "\n// Generated: [^\n]*" "" unconst_text "${unconst_text}")
string(REGEX REPLACE "\n// Generated: [^\n]*" "" plain_text "${plain_text}")
if(NOT unconst_text STREQUAL plain_text)
  message(FATAL_ERROR "the -c table differs from the plain one beyond its opening:\n${const_text}")
endif()

set(const_flags "-DTDL_TABLE=${table}" -DTDL_TABLE_CONST=const)
run_step("compile the -c ${output} as C" "${C_COMPILER}" ${c_flags} -Wno-missing-braces
         -c "const/${output}" -o const_table_c.o)
run_step("compile the const walker as C" "${C_COMPILER}" ${c_flags} ${const_flags}
         -c "${WALKER}" -o const_walker_c.o)
run_step("link the const C walker" "${C_COMPILER}" ${extra_flags} const_table_c.o const_walker_c.o
         "${RUNTIME_LIB}" -o const_walker_c)
run_step("walk the const C table" "${WORK_DIR}/const_walker_c" "${CASE_DIR}/expect" ${table_rows})

run_step("compile the -c ${output} as C++" "${CXX_COMPILER}" ${cxx_flags} ${cxx_table_flags}
         -c "const/${output}" -o const_table_cxx.o)
run_step("compile the const walker as C++" "${CXX_COMPILER}" ${cxx_flags} ${const_flags}
         -c "${WALKER}" -o const_walker_cxx.o)
run_step("link the const C++ walker" "${CXX_COMPILER}" ${extra_flags} const_table_cxx.o
         const_walker_cxx.o "${RUNTIME_LIB}" -o const_walker_cxx)
run_step("walk the const C++ table" "${WORK_DIR}/const_walker_cxx" "${CASE_DIR}/expect"
         ${table_rows})
