# Runs one check of the VS Code extension's language client or of the
# language server's session with a node client (see the last block of
# CMakeLists.txt here), chosen by TOOL:
#   vscode-client   extension.js with stand-ins for VS Code and the client library
#   vscode-package  npm ci and npm run package in a copy of editors/vscode in
#                   WORK_DIR (the source tree is not written), then the .vsix
#   lsp-node        a session with TDL_LSP, the server, through the protocol
#                   library that npm ci installs in tests/editors
# A missing tool is reported as "SKIPPED: <why>".

cmake_minimum_required(VERSION 3.20)
set(here "${TDL_SOURCE_DIR}/tests/editors")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include("${here}/tool_helpers.cmake")

if(TOOL STREQUAL "vscode-client")
  find_or_skip(NODE node)
  run_in("${WORK_DIR}" "the VS Code client check" "${NODE}" "${here}/vscode_client_test.js" "${TDL_SOURCE_DIR}")

elseif(TOOL STREQUAL "vscode-package")
  find_or_skip(NODE node)
  find_program(NPM npm)
  if(NOT NPM)
    message("SKIPPED: npm is not installed, so the extension is not packaged (Debian: apt-get install npm)")
    return()
  endif()
  # A developer's node_modules or .vsix in the sources stay out of the copy.
  file(COPY "${TDL_SOURCE_DIR}/editors/vscode" DESTINATION "${WORK_DIR}"
       PATTERN node_modules EXCLUDE PATTERN "*.vsix" EXCLUDE)
  set(copy "${WORK_DIR}/vscode")
  run_in("${copy}" "npm ci" "${NPM}" ci --no-audit --no-fund)
  run_in("${copy}" "npm run package" "${NPM}" run package)
  file(READ "${copy}/package.json" manifest)
  string(JSON name GET "${manifest}" name)
  string(JSON version GET "${manifest}" version)
  set(vsix "${copy}/${name}-${version}.vsix")
  if(NOT EXISTS "${vsix}")
    file(GLOB made "${copy}/*.vsix")
    message(FATAL_ERROR "npm run package made no ${name}-${version}.vsix (but: ${made})")
  endif()
  # A .vsix is a zip archive, which cmake -E tar reads.
  file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
  run_in("${WORK_DIR}/unpacked" "unpacking ${vsix}" "${CMAKE_COMMAND}" -E tar xf "${vsix}")
  run_in("${WORK_DIR}" "the .vsix check" "${NODE}" "${here}/vscode_vsix_test.js" "${WORK_DIR}/unpacked" "${copy}")

elseif(TOOL STREQUAL "lsp-node")
  find_or_skip(NODE node)
  if(NOT EXISTS "${here}/node_modules/vscode-languageserver-protocol/package.json")
    message("SKIPPED: vscode-languageserver-protocol is not installed: install npm (Debian: apt-get install npm) "
            "and run the tests again, which install it, or run npm ci --prefix tests/editors")
    return()
  endif()
  run_in("${WORK_DIR}" "the language server session" "${NODE}" "${here}/lsp_client_test.js" "${TDL_LSP}"
         "${WORK_DIR}/workspace")

else()
  message(FATAL_ERROR "unknown TOOL '${TOOL}'")
endif()
