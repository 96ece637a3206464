# Drives tests/integration/generate-rules: tdl2tags_generate() from the
# source tree with TDL2TAGS_EXECUTABLE, one target per behaviour.

cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/src")
set(build "${WORK_DIR}/build")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/generate-rules/" DESTINATION "${source}")
tdl_run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${TDL_GENERATOR}"
        "-DTDL_MODULE=${TDL_SOURCE_DIR}/cmake/tdl2tags-generate.cmake"
        "-DTDL2TAGS_EXECUTABLE=${TDL_COMPILER}")

# SOURCE_DATE_EPOCH sets the time line; OUTPUT may name a subdirectory.
set(TDL_BUILD_ARGS --target good)
tdl_build("${build}" result out "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=1717423509)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "good: build failed:\n${out}")
endif()
set(good_table "${build}/gen/good-table.c")
file(READ "${good_table}" table)
tdl_expect_match("good, SOURCE_DATE_EPOCH" "${table}" "\n// Generated: Mon Jun 03 14:05:09 2024\n// From: ")

# Apart from that line the table is exactly what the compiler writes.
execute_process(COMMAND "${TDL_COMPILER}" "${source}/good.tdl" "${WORK_DIR}/direct.c"
                WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_QUIET)
file(READ "${WORK_DIR}/direct.c" direct)
string(REGEX REPLACE "\n// Generated: [^\n]*" "" direct "${direct}")
string(REGEX REPLACE "\n// Generated: [^\n]*" "" masked "${table}")
if(NOT direct STREQUAL masked)
  message(FATAL_ERROR "good: the rule's table differs from the compiler's:\n${table}")
endif()

# With SOURCE_DATE_EPOCH the table is compared whole: another instant
# replaces it even though nothing else changed.
tdl_tick()
file(TOUCH "${source}/good.tdl")
tdl_build("${build}" result out "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0)
file(READ "${good_table}" table)
tdl_expect_match("good, another SOURCE_DATE_EPOCH" "${table}" "\n// Generated: Thu Jan 01 00:00:00 1970\n")

# A resolution error stops the build; the table written regardless is not
# left behind.
set(TDL_BUILD_ARGS --target strict)
tdl_build("${build}" result out)
if(result STREQUAL "0")
  message(FATAL_ERROR "strict: a resolution error did not fail the build:\n${out}")
endif()
tdl_expect_match("strict" "${out}" "(^|\n)Error \\(Line: 3\\): Unable to expand definition of -missing- in -thing-\n")
if(EXISTS "${build}/strict.c")
  message(FATAL_ERROR "strict: the failed step left its table")
endif()

# ALLOW_RESOLUTION_ERRORS keeps that table and the build going.
set(TDL_BUILD_ARGS --target lenient)
tdl_build("${build}" result out)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "lenient: build failed despite ALLOW_RESOLUTION_ERRORS:\n${out}")
endif()
tdl_expect_match("lenient" "${out}" "(^|\n)Error \\(Line: 3\\): Unable to expand definition of -missing- in -thing-\n")
file(READ "${build}/lenient.c" table)
tdl_expect_match("lenient" "${table}" "\nstruct stdl_tag_info lenient_tags\\[\\] = {\n")

# No table at all (the main file defines nothing, so the compiler writes
# nothing and says nothing): the build fails.
set(TDL_BUILD_ARGS --target empty)
tdl_build("${build}" result out)
if(result STREQUAL "0")
  message(FATAL_ERROR "empty: a missing table did not fail the build:\n${out}")
endif()
tdl_expect_match("empty" "${out}" "no table was written for [^\n]*nothing\\.tdl")

# A compiler that ran out of memory fails the step with that reason, even
# when a table was written before it did; nothing is left behind.
set(oom "${WORK_DIR}/oom")
file(MAKE_DIRECTORY "${oom}")
file(WRITE "${oom}/compiler.sh"
     "#!/bin/sh\nfor last do :; done\nprintf 'table\\n' > \"$last\"\nprintf 'tdlpos version 0.90\\n\\n0 error(s), 0 warning(s)\\nOut of memory\\n'\n")
file(CHMOD "${oom}/compiler.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${oom}/settings.cmake"
     "set(TDL2TAGS_MAIN [==[${oom}/main.tdl]==])
set(TDL2TAGS_LIBRARIES [==[]==])
set(TDL2TAGS_TABLE [==[]==])
set(TDL2TAGS_OUTPUT [==[${oom}/table.c]==])
set(TDL2TAGS_STAMP [==[${oom}/table.stamp]==])
set(TDL2TAGS_ALLOW_RESOLUTION_ERRORS 1)
")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DTDL2TAGS_COMPILER=${oom}/compiler.sh"
                        "-DTDL2TAGS_SETTINGS=${oom}/settings.cmake"
                        -P "${TDL_SOURCE_DIR}/cmake/tdl2tags-run.cmake"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result STREQUAL "0")
  message(FATAL_ERROR "out of memory: the step did not fail:\n${out}")
endif()
tdl_expect_match("out of memory" "${out}" "ran out of memory while building [^\n]*table\\.c")
if(EXISTS "${oom}/table.c" OR EXISTS "${oom}/table.c.new")
  message(FATAL_ERROR "out of memory: the failed step left its table")
endif()
