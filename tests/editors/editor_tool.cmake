# Runs one check of the editor support (see CMakeLists.txt here), chosen by
# TOOL: fixture, textmate-runner, textmate, vscode, vim, emacs, install, or
# nvim-lsp and eglot, which also take TDL_LSP_SERVER, the language server.
# A missing tool is reported as "SKIPPED: <why>".

cmake_minimum_required(VERSION 3.20)
set(here "${TDL_SOURCE_DIR}/tests/editors")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# The TextMate grammar runner, installed by npm ci (TOOL textmate-runner).
set(runner "${here}/node_modules/.bin/vscode-tmgrammar-test")

include("${here}/tool_helpers.cmake")

# Runs the command in the work folder; fails with its output unless it
# exits with 0.
function(run_checked what)
  run_in("${WORK_DIR}" "${what}" ${ARGN})
endfunction()

if(TOOL STREQUAL "fixture")
  execute_process(COMMAND "${TDL_COMPILER}" "${here}/fixture.tdl" + "${here}/common.tdl" out.c
                  WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT out MATCHES "\n0 error\\(s\\), 0 warning\\(s\\)\n" OR out MATCHES ": (error|warning): ")
    message(FATAL_ERROR "the compiler does not read the fixture cleanly:\n${out}")
  endif()
  file(READ "${WORK_DIR}/out.c" table)
  if(NOT table MATCHES "struct stdl_tag_info [A-Za-z_0-9]+\\[\\]")
    message(FATAL_ERROR "no tag table was written for the fixture:\n${table}")
  endif()

elseif(TOOL STREQUAL "textmate-runner")
  # Installs the grammar runner at the version package-lock.json pins when
  # it is missing or the lock file changed since npm ci wrote its copy into
  # node_modules. The lock keeps two ctest runs of one source tree (two
  # build folders) from installing at once; the second finds it done.
  find_program(NPM npm)
  if(NOT NPM)
    message("SKIPPED: npm is not installed, so the grammar runner is not (Debian: apt-get install npm)")
    return()
  endif()
  file(LOCK "${here}/node_modules.lock" GUARD PROCESS TIMEOUT 600)
  set(installed_lock "${here}/node_modules/.package-lock.json")
  if(EXISTS "${runner}" AND (NOT EXISTS "${installed_lock}"
                             OR "${installed_lock}" IS_NEWER_THAN "${here}/package-lock.json"))
    message("vscode-tmgrammar-test is installed in tests/editors/node_modules")
    return()
  endif()
  run_checked("npm ci" "${NPM}" ci --prefix "${here}" --no-audit --no-fund)
  if(NOT EXISTS "${runner}")
    message(FATAL_ERROR "npm ci installed no ${runner}")
  endif()

elseif(TOOL STREQUAL "textmate")
  if(NOT EXISTS "${runner}")
    message("SKIPPED: vscode-tmgrammar-test is not installed: install npm (Debian: apt-get install npm) "
            "and run the tests again, which install it, or run npm ci --prefix tests/editors")
    return()
  endif()
  run_checked("vscode-tmgrammar-test" "${runner}" --config "${TDL_SOURCE_DIR}/editors/vscode/package.json"
              "${here}/fixture.tdl")

elseif(TOOL STREQUAL "vscode")
  find_or_skip(NODE node)
  run_checked("the VS Code configuration check" "${NODE}" "${here}/vscode_config_test.js" "${TDL_SOURCE_DIR}")

elseif(TOOL STREQUAL "vim")
  find_or_skip(VIM vim)
  execute_process(COMMAND "${VIM}" -N -u NONE -i NONE -n -es
                          --cmd "let g:source_dir = '${TDL_SOURCE_DIR}'"
                          --cmd "let g:result = '${WORK_DIR}/result.txt'"
                          -S "${here}/vim_test.vim"
                  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(EXISTS "${WORK_DIR}/result.txt")
    file(READ "${WORK_DIR}/result.txt" findings)
  else()
    set(findings "vim wrote no result:\n${out}")
  endif()
  if(NOT result EQUAL 0 OR NOT findings STREQUAL "")
    message(FATAL_ERROR "vim (${result}):\n${findings}")
  endif()
  message("vim: detection, settings, syntax groups and indentation of the fixture: ok")

elseif(TOOL STREQUAL "emacs")
  find_or_skip(EMACS emacs)
  run_checked("emacs" "${EMACS}" -Q --batch -L "${TDL_SOURCE_DIR}/editors/emacs"
              -l "${here}/tdl-mode-test.el" -f ert-run-tests-batch-and-exit)

elseif(TOOL STREQUAL "nvim-lsp" OR TOOL STREQUAL "eglot")
  # A client drives the server in a scratch copy of lsp-workspace/ with
  # the library common.tdl beside its main file; the client's own files
  # (neovim's log, say) go below WORK_DIR too.
  if(TOOL STREQUAL "nvim-lsp")
    find_or_skip(NVIM nvim)
    set(client "${NVIM}" --headless --clean -n -c "luafile ${here}/nvim_lsp_test.lua")
  else()
    find_or_skip(EMACS emacs)
    set(client "${EMACS}" -Q --batch -L "${TDL_SOURCE_DIR}/editors/emacs" -l "${here}/eglot-test.el")
  endif()
  file(COPY "${here}/lsp-workspace/shop.tdl" "${here}/common.tdl" DESTINATION "${WORK_DIR}/workspace")
  set(home "${WORK_DIR}/home")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "HOME=${home}" "XDG_CONFIG_HOME=${home}/config"
                          "XDG_DATA_HOME=${home}/data" "XDG_STATE_HOME=${home}/state" "XDG_CACHE_HOME=${home}/cache"
                          "TDL_LSP_SERVER=${TDL_LSP_SERVER}" "TDL_SOURCE_DIR=${TDL_SOURCE_DIR}"
                          "TDL_WORKSPACE=${WORK_DIR}/workspace" ${client}
                  WORKING_DIRECTORY "${WORK_DIR}" INPUT_FILE /dev/null TIMEOUT 90
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed (${result}):\n${out}")
  endif()
  message("${out}")

elseif(TOOL STREQUAL "install")
  file(WRITE "${WORK_DIR}/project/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.20)\nproject(editors_install NONE)\ninclude(GNUInstallDirs)\n"
    "include(\"${TDL_SOURCE_DIR}/cmake/InstallEditors.cmake\")\n")
  run_checked("configuring" "${CMAKE_COMMAND}" -G "${TDL_GENERATOR}" -S project -B build -DCMAKE_INSTALL_PREFIX=/usr)
  run_checked("installing" "${CMAKE_COMMAND}" -E env DESTDIR=${WORK_DIR}/root
              "${CMAKE_COMMAND}" --install build --component tool)
  file(GLOB_RECURSE installed RELATIVE "${WORK_DIR}/root" "${WORK_DIR}/root/*")
  list(SORT installed)
  set(editors usr/share/tdl2tags/editors)
  set(wanted
    usr/share/emacs/site-lisp/tdl-mode.el
    ${editors}/emacs/tdl-mode.el
    ${editors}/vim/compiler/tdl2tags.vim
    ${editors}/vim/ftdetect/tdl.vim
    ${editors}/vim/ftplugin/tdl.vim
    ${editors}/vim/indent/tdl.vim
    ${editors}/vim/syntax/tdl.vim
    ${editors}/vscode/.vscodeignore
    ${editors}/vscode/extension.js
    ${editors}/vscode/language-configuration.json
    ${editors}/vscode/package-lock.json
    ${editors}/vscode/package.json
    ${editors}/vscode/syntaxes/tdl.tmLanguage.json)
  if(NOT installed STREQUAL wanted)
    string(REPLACE ";" "\n  " installed "${installed}")
    string(REPLACE ";" "\n  " wanted "${wanted}")
    message(FATAL_ERROR "installed\n  ${installed}\ninstead of\n  ${wanted}")
  endif()
  file(SHA256 "${WORK_DIR}/root/usr/share/emacs/site-lisp/tdl-mode.el" installed_mode)
  file(SHA256 "${TDL_SOURCE_DIR}/editors/emacs/tdl-mode.el" source_mode)
  if(NOT installed_mode STREQUAL source_mode)
    message(FATAL_ERROR "the installed tdl-mode.el differs from editors/emacs/tdl-mode.el")
  endif()

else()
  message(FATAL_ERROR "unknown TOOL '${TOOL}'")
endif()
