# Runs one tdl2tags_check_compat() test:
#   cmake -DTDL2TAGS_COMPAT=<exe> -DTDL2TAGS_SETTINGS=<file> -P tdl2tags-compat-run.cmake
#
# Takes the old version's files from git into the test's folder, under
# old/ and each file's path in its repository, then compares them with the
# working tree's. The checker's console goes to the test's output.

cmake_minimum_required(VERSION 3.20)

if(NOT TDL2TAGS_COMPAT OR NOT TDL2TAGS_SETTINGS)
  message(FATAL_ERROR "usage: cmake -DTDL2TAGS_COMPAT=<exe> -DTDL2TAGS_SETTINGS=<file> -P tdl2tags-compat-run.cmake")
endif()
include("${TDL2TAGS_SETTINGS}")

set(old_dir "${TDL2TAGS_WORK}/old")
file(REMOVE_RECURSE "${old_dir}")
set(old_files "")
set(new_files "")
math(EXPR last "${TDL2TAGS_FILE_COUNT} - 1")
foreach(i RANGE ${last})
  set(file "${TDL2TAGS_FILE_${i}}")
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(name "${file}" NAME)
  # The file's folder within its repository names the old copy, so that the
  # findings name old/<path> as the repository does.
  execute_process(COMMAND "${TDL2TAGS_GIT}" -C "${dir}" rev-parse --show-prefix
                  RESULT_VARIABLE result OUTPUT_VARIABLE prefix ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "tdl2tags_check_compat: ${file} is not in a git repository: ${error}")
  endif()
  set(old "${old_dir}/${prefix}${name}")
  get_filename_component(old_parent "${old}" DIRECTORY)
  file(MAKE_DIRECTORY "${old_parent}")
  execute_process(COMMAND "${TDL2TAGS_GIT}" -C "${dir}" show "${TDL2TAGS_AGAINST}:./${name}"
                  RESULT_VARIABLE result OUTPUT_FILE "${old}" ERROR_VARIABLE error)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "tdl2tags_check_compat: ${TDL2TAGS_AGAINST} holds no ${prefix}${name}: ${error}")
  endif()
  if(i GREATER 0)
    list(APPEND old_files +)
    list(APPEND new_files +)
  endif()
  list(APPEND old_files "${old}")
  list(APPEND new_files "${file}")
endforeach()

set(flags -e)
if(TDL2TAGS_MODE)
  list(APPEND flags -m "${TDL2TAGS_MODE}")
endif()
if(TDL2TAGS_CATEGORY)
  list(APPEND flags -c "${TDL2TAGS_CATEGORY}")
endif()
execute_process(COMMAND "${TDL2TAGS_COMPAT}" ${flags} ${old_files} -- ${new_files}
                RESULT_VARIABLE result)
if(result STREQUAL "1")
  message(FATAL_ERROR "tdl2tags_check_compat: the working tree breaks readers of ${TDL2TAGS_AGAINST}, or a version could not be read")
elseif(NOT result STREQUAL "0")
  message(FATAL_ERROR "tdl2tags_check_compat: ${TDL2TAGS_COMPAT} failed (${result})")
endif()
