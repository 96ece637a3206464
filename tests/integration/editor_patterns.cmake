# Checks the editor patterns documented in doc/editors.md, read from the
# files under editors/, against the compiler's real console output: every
# diagnostic line yields its file, line and message, no other line matches.
# Vim itself reads its errorformat when it is installed.

cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/sub dir")
# Two reader errors, a file that cannot be opened, a path with a blank and
# parentheses; and a run with a resolution error and an unreferenced
# definition, whose lines carry no file and must not be taken.
file(WRITE "${WORK_DIR}/broken.tdl" "struct a {\n    int x as 9x;\n};\n\nstruct b {\n    int y;\n    int z as ?;\n};\n")
file(WRITE "${WORK_DIR}/sub dir/lib(2).tdl" "struct c {\n    int x;\n    ]\n};\n")
file(WRITE "${WORK_DIR}/resolve.tdl" "struct int {\n    nowhere x;\n};\n\nstruct lonely {\n    int y;\n};\n")
execute_process(COMMAND "${TDL_COMPILER}" broken.tdl + "sub dir/lib(2).tdl" + missing.tdl out.c
                WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_VARIABLE console1)
execute_process(COMMAND "${TDL_COMPILER}" resolve.tdl out.c
                WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_VARIABLE console2)
set(console "${console1}${console2}")
file(WRITE "${WORK_DIR}/console.txt" "${console}")

# What each pattern must find, as file|line|message.
set(expected
  "broken.tdl|2|Illegal tag format"
  "broken.tdl|7|Illegal untagged item after tagged items"
  "sub dir/lib(2).tdl|3|Unexpected closing version brackets"
  "missing.tdl|1|Unable to open file: missing.tdl")
list(LENGTH expected expected_count)
foreach(line IN LISTS expected)
  string(REPLACE "|" ";" parts "${line}")
  list(GET parts 0 file)
  list(GET parts 1 number)
  list(GET parts 2 text)
  string(FIND "${console}" "${file}(${number}) : error: ${text}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the compiler did not report '${line}'; its output:\n${console}")
  endif()
endforeach()
tdl_expect_match("resolution run" "${console2}" "\nError \\(Line: 2\\): [^\n]*\nWarning \\(Line:1\\): [^\n]*\nWarning: lonely ")

string(REGEX REPLACE "[][;\\]" "_" console_lines "${console}")
string(REPLACE "\n" ";" console_lines "${console_lines}")

# Matches every console line against <regex>; the groups numbered
# <file_group>, <line_group> and <message_group> must give the expected
# list, in order.
function(check_pattern name regex file_group line_group message_group)
  set(found "")
  foreach(line IN LISTS console_lines)
    if(line MATCHES "${regex}")
      list(APPEND found "${CMAKE_MATCH_${file_group}}|${CMAKE_MATCH_${line_group}}|${CMAKE_MATCH_${message_group}}")
    endif()
  endforeach()
  if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " found "${found}")
    message(FATAL_ERROR "${name}: the pattern '${regex}' found\n  ${found}\ninstead of\n  ${expected}")
  endif()
  message("${name}: ok")
endfunction()

# VS Code: the problem matcher as the extension contributes it.
file(READ "${TDL_SOURCE_DIR}/editors/vscode/package.json" extension)
string(JSON matcher_count LENGTH "${extension}" contributes problemMatchers)
set(vscode_regex "")
math(EXPR last "${matcher_count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${extension}" contributes problemMatchers ${i} name)
  if(name STREQUAL "tdl2tags")
    string(JSON vscode_regex GET "${extension}" contributes problemMatchers ${i} pattern regexp)
    string(JSON vscode_file GET "${extension}" contributes problemMatchers ${i} pattern file)
    string(JSON vscode_line GET "${extension}" contributes problemMatchers ${i} pattern line)
    string(JSON vscode_message GET "${extension}" contributes problemMatchers ${i} pattern message)
  endif()
endforeach()
if(vscode_regex STREQUAL "")
  message(FATAL_ERROR "editors/vscode/package.json contributes no tdl2tags problem matcher")
endif()
check_pattern("VS Code problem matcher" "${vscode_regex}" ${vscode_file} ${vscode_line} ${vscode_message})

# Emacs: the regexp of the compilation-error-regexp-alist-alist entry, an
# Emacs string literal in Emacs regexp syntax, rewritten as an extended
# regular expression: \( \) \| group, bare ( ) | are literal.
file(READ "${TDL_SOURCE_DIR}/editors/emacs/tdl-mode.el" elisp)
if(NOT elisp MATCHES "[(]tdl2tags[ \n]+\"(([^\"\\]|\\\\.)*)\"[ \n]+([0-9]+) ([0-9]+) ")
  message(FATAL_ERROR "editors/emacs/tdl-mode.el: no tdl2tags entry found")
endif()
set(literal "${CMAKE_MATCH_1}")
set(emacs_file "${CMAKE_MATCH_3}")
set(emacs_line "${CMAKE_MATCH_4}")
string(REPLACE "\\\\" "@BS@" emacs_regex "${literal}")   # the string's \\ is one backslash
string(REPLACE "\\n" "\n" emacs_regex "${emacs_regex}")
# Emacs does not number shy groups \(?: ... \), an extended expression has
# none: map Emacs group numbers to the numbers they get here.
set(group_map "")
set(rest "${emacs_regex}")
set(count 0)
while(TRUE)
  string(FIND "${rest}" "@BS@(" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR count "${count} + 1")
  math(EXPR after "${at} + 2")
  string(SUBSTRING "${rest}" ${after} 2 next_two)
  if(NOT next_two STREQUAL "?:")
    list(APPEND group_map ${count})
  endif()
  string(SUBSTRING "${rest}" ${after} -1 rest)
endwhile()
string(REPLACE "(" "@LP@" emacs_regex "${emacs_regex}")
string(REPLACE ")" "@RP@" emacs_regex "${emacs_regex}")
string(REPLACE "|" "@BAR@" emacs_regex "${emacs_regex}")
string(REPLACE "@BS@@LP@?:" "(" emacs_regex "${emacs_regex}")
string(REPLACE "@BS@@LP@" "(" emacs_regex "${emacs_regex}")
string(REPLACE "@BS@@RP@" ")" emacs_regex "${emacs_regex}")
string(REPLACE "@BS@@BAR@" "|" emacs_regex "${emacs_regex}")
string(REPLACE "@LP@" "\\(" emacs_regex "${emacs_regex}")
string(REPLACE "@RP@" "\\)" emacs_regex "${emacs_regex}")
string(REPLACE "@BAR@" "\\|" emacs_regex "${emacs_regex}")
string(REPLACE "@BS@" "\\" emacs_regex "${emacs_regex}")
# Emacs takes the message from what follows the match.
math(EXPR message_group "${count} + 1")
math(EXPR emacs_file "${emacs_file} - 1")
math(EXPR emacs_line "${emacs_line} - 1")
list(GET group_map ${emacs_file} emacs_file)
list(GET group_map ${emacs_line} emacs_line)
check_pattern("Emacs compilation-error-regexp-alist entry" "${emacs_regex}(.*)$"
              ${emacs_file} ${emacs_line} ${message_group})

# Vim: the errorformat of the compiler plugin. The entries for the
# diagnostics are turned into an extended expression for the check above;
# Vim, when installed, reads the console output with the plugin itself.
file(STRINGS "${TDL_SOURCE_DIR}/editors/vim/compiler/tdl2tags.vim" efm_line REGEX "^CompilerSet errorformat=")
string(REGEX REPLACE "^CompilerSet errorformat=" "" efm "${efm_line}")
string(REPLACE "\\ " " " efm "${efm}")
string(REPLACE "," ";" efm_entries "${efm}")
set(vim_checked 0)
foreach(entry IN LISTS efm_entries)
  if(entry MATCHES "^%f" AND entry MATCHES "%trror")
    tdl_regex_escape(regex "${entry}")
    string(REPLACE "%f" "(.+)" regex "${regex}")
    string(REPLACE "%l" "([0-9]+)" regex "${regex}")
    string(REPLACE "%t" "(.)" regex "${regex}")
    string(REPLACE "%m" "(.*)" regex "${regex}")
    check_pattern("Vim errorformat '${entry}'" "^${regex}$" 1 2 4)
    set(vim_checked 1)
  endif()
endforeach()
if(NOT vim_checked)
  message(FATAL_ERROR "editors/vim/compiler/tdl2tags.vim: no errorformat entry for errors")
endif()

find_program(VIM vim)
if(VIM)
  file(WRITE "${WORK_DIR}/quickfix.vim" "
set nocompatible
let &runtimepath = '${TDL_SOURCE_DIR}/editors/vim,' . &runtimepath
compiler tdl2tags
cgetfile ${WORK_DIR}/console.txt
let s:found = []
for s:entry in getqflist()
  if s:entry.valid
    call add(s:found, bufname(s:entry.bufnr) . '|' . s:entry.lnum . '|' . s:entry.type . '|' . s:entry.text)
  endif
endfor
call writefile(s:found, '${WORK_DIR}/quickfix.txt')
qall!
")
  execute_process(COMMAND "${VIM}" -N -u NONE -i NONE -n -es -S "${WORK_DIR}/quickfix.vim"
                  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT EXISTS "${WORK_DIR}/quickfix.txt")
    message(FATAL_ERROR "vim did not write its quickfix list (${result}):\n${out}")
  endif()
  file(STRINGS "${WORK_DIR}/quickfix.txt" found)
  set(wanted "")
  foreach(line IN LISTS expected)
    string(REGEX REPLACE "^([^|]*\\|[^|]*)\\|" "\\1|e|" line "${line}")
    list(APPEND wanted "${line}")
  endforeach()
  if(NOT found STREQUAL wanted)
    message(FATAL_ERROR "vim's quickfix list is\n  ${found}\ninstead of\n  ${wanted}")
  endif()
  message("Vim quickfix list: ok")
else()
  message("Vim is not installed: its errorformat was checked as a regular expression only")
endif()
