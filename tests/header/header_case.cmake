# The header of -H: a table compiled as C or as C++ (with the header
# included before it) links with a consumer compiled as C or as C++ that
# knows the table only through the header, and the row count it declares is
# the number of rows the table numbers.
#
# cmake -DTDL2TAGS=<bin> -DEXAMPLES=<dir> -DWORK_DIR=<dir> -DC_COMPILER=<cc>
#       -DCXX_COMPILER=<c++> -DRUNTIME_LIB=<libtdl-lib.a> -DRUNTIME_INCLUDE=<dir>
#       -DCONSUMER=<consumer.c> [-DEXTRA_FLAGS="<flags>"] -P header_case.cmake
cmake_minimum_required(VERSION 3.20)

separate_arguments(extra_flags UNIX_COMMAND "${EXTRA_FLAGS}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${EXAMPLES}/order.tdl" "${EXAMPLES}/extra.tdl" DESTINATION "${WORK_DIR}")

function(run_step what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE step_status OUTPUT_VARIABLE step_out ERROR_VARIABLE step_err)
  if(NOT step_status EQUAL 0 OR NOT step_err STREQUAL "")
    message(FATAL_ERROR "${what} failed (${step_status}):\n${step_out}${step_err}")
  endif()
  set(step_out "${step_out}" PARENT_SCOPE)
endfunction()

run_step("tdl2tags" "${TDL2TAGS}" -e -H order.h order.tdl + extra.tdl order.c)
file(STRINGS "${WORK_DIR}/order.c" numbered_rows REGEX "^/\\* *[0-9]+ \\*/")
list(LENGTH numbered_rows rows)

set(strict -Wall -Wextra -Wpedantic -Werror "-I${RUNTIME_INCLUDE}" "-I${WORK_DIR}" ${extra_flags})
set(c_flags -std=c99 ${strict})
set(cxx_flags -x c++ -std=c++17 ${strict})
# The rows themselves want braces that the table does not write.
set(table_flags -Wno-missing-braces)

run_step("compile the table as C" "${C_COMPILER}" ${c_flags} ${table_flags}
         -c order.c -o table_c.o)
run_step("compile the table as C++" "${CXX_COMPILER}" ${cxx_flags} ${table_flags}
         -include order.h -c order.c -o table_cxx.o)
run_step("compile the consumer as C" "${C_COMPILER}" ${c_flags} -c "${CONSUMER}"
         -o consumer_c.o)
run_step("compile the consumer as C++" "${CXX_COMPILER}" ${cxx_flags} -c "${CONSUMER}"
         -o consumer_cxx.o)

foreach(table c cxx)
  foreach(consumer c cxx)
    set(name "${table}_table_${consumer}_consumer")
    run_step("link ${name}" "${CXX_COMPILER}" ${extra_flags} table_${table}.o
             consumer_${consumer}.o "${RUNTIME_LIB}" -o ${name})
    run_step("run ${name}" "${WORK_DIR}/${name}")
    if(NOT step_out STREQUAL rows)
      message(FATAL_ERROR "${name} walked ${step_out} rows, the table numbers ${rows}")
    endif()
  endforeach()
endforeach()
