# The README's first command compiles examples/order.tdl and extra.tdl: the
# run reports nothing but the banner and the totals, and writes the table.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${TDL_COMPILER}" -e "${TDL_SOURCE_DIR}/examples/order.tdl"
                        + "${TDL_SOURCE_DIR}/examples/extra.tdl" "${WORK_DIR}/orders.c"
                RESULT_VARIABLE result OUTPUT_VARIABLE console ERROR_VARIABLE console)
if(NOT result STREQUAL "0" OR NOT console STREQUAL "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\n")
  message(FATAL_ERROR "the bundled example (status ${result}) printed:\n${console}")
endif()
file(READ "${WORK_DIR}/orders.c" table)
tdl_expect_match("bundled example" "${table}" "\nstruct stdl_tag_info mtdl_order\\[\\] = {\n")
