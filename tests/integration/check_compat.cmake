# tdl2tags_check_compat() from the source tree, in a scratch git repository
# with two commits: its tests pass or fail by the mode and category asked
# for, name the old files by their paths in the repository, and compare
# with the working tree, edits not yet committed included.

cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

find_program(GIT git)
if(NOT GIT)
  tdl_skip("git is not installed")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
set(repo "${WORK_DIR}/repo")
set(build "${WORK_DIR}/build")
file(MAKE_DIRECTORY "${repo}/schema")
function(git)
  tdl_run("${GIT}" -C "${repo}" -c user.name=t -c user.email=t@t -c commit.gpgsign=false ${ARGN})
endfunction()

file(WRITE "${repo}/schema/main.tdl" "module app\nstruct meter { lib::reading r; int id; };\n")
set(lib_first "module lib\nstruct reading {\n  int amount;\n  union value {\n    int count;\n    ascii text;\n  };\n};\n")
file(WRITE "${repo}/schema/lib.tdl" "${lib_first}")
file(WRITE "${repo}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.20)
project(compat_check NONE)
enable_testing()
include("${TDL_MODULE}")
set(files MAIN schema/main.tdl LIBRARIES schema/lib.tdl)
tdl2tags_check_compat(NAME first_both AGAINST first ${files})
tdl2tags_check_compat(NAME first_forward AGAINST first ${files} MODE forward)
tdl2tags_check_compat(NAME first_forward_source AGAINST first ${files} MODE forward CATEGORY source)
tdl2tags_check_compat(NAME head AGAINST HEAD ${files})
]=])
git(init -q)
git(add -A)
git(commit -q -m first)
git(tag first)
# The second commit drops a union alternative, which only new readers of
# old messages miss, and renames a member, which only other files see.
string(REPLACE "    ascii text;\n" "" lib_second "${lib_first}")
string(REPLACE "int amount;" "int amount as amount; // was quantity" lib_second "${lib_second}")
string(REPLACE "int amount" "int total" lib_second "${lib_second}")
file(WRITE "${repo}/schema/lib.tdl" "${lib_second}")
git(commit -q -a -m second)

tdl_run("${CMAKE_COMMAND}" -S "${repo}" -B "${build}" -G "${TDL_GENERATOR}"
        "-DTDL_MODULE=${TDL_SOURCE_DIR}/cmake/tdl2tags-compat.cmake"
        "-DTDL2TAGS_COMPAT_EXECUTABLE=${TDL_COMPAT}")

# <name> passes (expected 0) or fails (1), printing what matches <regex>.
function(expect_test name expected regex)
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" -R "^${name}$" --output-on-failure -V
                  WORKING_DIRECTORY "${build}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "0" AND NOT result STREQUAL "0")
    message(FATAL_ERROR "${name}: expected to pass:\n${out}")
  elseif(NOT expected STREQUAL "0" AND result STREQUAL "0")
    message(FATAL_ERROR "${name}: expected to fail:\n${out}")
  endif()
  tdl_expect_match("${name}" "${out}" "${regex}")
endfunction()

expect_test(first_both 1
  "old/schema/lib\\.tdl\\(6\\) : error: \\[ALTERNATIVE_NO_DELETE\\] lib::reading\\.value\\.text: union alternative is gone\n.*1 finding\\(s\\)")
expect_test(first_forward 0 "0 finding\\(s\\)")
expect_test(first_forward_source 1
  "repo/schema/lib\\.tdl\\(3\\) : error: \\[MEMBER_NAME_SAME\\] lib::reading\\.total: member renamed from 'amount'")
expect_test(head 0 "0 finding\\(s\\)")

# An edit of the working tree that is not committed yet is compared too.
string(REPLACE "int id;" "int id as ident;" main_edited "module app\nstruct meter { lib::reading r; int id; };\n")
file(WRITE "${repo}/schema/main.tdl" "${main_edited}")
expect_test(head 1 "repo/schema/main\\.tdl\\(2\\) : error: \\[TAG_SAME\\] app::meter\\.id: tag 'id' changed to 'ident'")

# A revision that is not there fails the test with the file it looked for.
git(tag -d first)
expect_test(first_both 1 "first holds no schema/main\\.tdl")
