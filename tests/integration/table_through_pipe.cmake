# The table written to /dev/stdout goes down a pipe into a C compiler: the
# pipe gets the table alone, the console text goes to standard error.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# execute_process joins its commands with pipes, the first's standard
# output into the second's standard input.
execute_process(
  COMMAND "${TDL_COMPILER}" -e "${TDL_SOURCE_DIR}/examples/order.tdl"
          + "${TDL_SOURCE_DIR}/examples/extra.tdl" /dev/stdout
  COMMAND "${TDL_C_COMPILER}" -x c -c -I "${TDL_SOURCE_DIR}/runtime" -o "${WORK_DIR}/orders.o" -
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULTS_VARIABLE results OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT results STREQUAL "0;0" OR NOT EXISTS "${WORK_DIR}/orders.o")
  message(FATAL_ERROR "the piped table did not compile (${results}):\n${out}\n${err}")
endif()
tdl_expect_match("console on standard error" "${err}"
                 "^tdlpos version 0.90\n\n0 error\\(s\\), 0 warning\\(s\\)\n")
