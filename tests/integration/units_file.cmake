# tdl2tags_units.json: what tdl2tags_generate() writes at the top of the
# build tree, and the language server finding a unit through it, from the
# workspace root's build folder and from a folder of buildDirectories.

cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/src")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/units-file/" DESTINATION "${source}")
set(odd_dir "${source}/odd \"quoted\" [dir]\tand a tab")
set(library_dir "${WORK_DIR}/libraries elsewhere")
file(WRITE "${source}/plain.tdl" "struct p { int z; };\n")
# The libraries lie in another folder: without the units file the server
# would not find them, and the main file's links would fail.
set(main_text "struct m { lib::d one; two::e other; };\n")
file(WRITE "${odd_dir}/main.tdl" "${main_text}")
file(WRITE "${library_dir}/li[b.tdl" "module lib\nstruct d { int z; };\n")
file(WRITE "${library_dir}/two]==].tdl" "module two\nstruct e { int w; };\n")

function(configure build)
  tdl_run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${TDL_GENERATOR}"
          "-DTDL_MODULE=${TDL_SOURCE_DIR}/cmake/tdl2tags-generate.cmake"
          "-DTDL2TAGS_EXECUTABLE=${TDL_COMPILER}"
          "-DODD_DIR=${odd_dir}" "-DLIBRARY_DIR=${library_dir}")
endfunction()

# ---- the file ----

configure("${source}/build")
file(READ "${source}/build/tdl2tags_units.json" units)
string(JSON count ERROR_VARIABLE error LENGTH "${units}" units)
if(error)
  message(FATAL_ERROR "tdl2tags_units.json does not parse (${error}):\n${units}")
endif()
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected 2 units, got ${count}:\n${units}")
endif()
# Each main file with its libraries, in the calls' order.
set(expected_0 "${source}/plain.tdl")
set(expected_1 "${odd_dir}/main.tdl" "${library_dir}/li[b.tdl" "${library_dir}/two]==].tdl")
foreach(i 0 1)
  string(JSON main GET "${units}" units ${i} main)
  string(JSON library_count LENGTH "${units}" units ${i} libraries)
  set(got "${main}")
  if(library_count GREATER 0)
    math(EXPR last "${library_count} - 1")
    foreach(j RANGE ${last})
      string(JSON library GET "${units}" units ${i} libraries ${j})
      # Appended as text: a list would not keep a path with "[" whole.
      string(APPEND got "|${library}")
    endforeach()
  endif()
  string(REPLACE ";" "|" want "${expected_${i}}")
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "unit ${i}: expected\n  ${want}\ngot\n  ${got}\nin:\n${units}")
  endif()
endforeach()

# ---- the server ----

if(NOT TDL_LSP_SERVER)
  return()
endif()

# file:// URI of a path, as the server writes it (only these characters
# appear in the paths here).
function(uri_of out_var path)
  if(NOT path MATCHES "^[A-Za-z0-9/_.~ \t\"=[-]*$" AND NOT path MATCHES "\\]")
    message(FATAL_ERROR "uri_of: unexpected character in ${path}")
  endif()
  set(uri "${path}")
  foreach(pair " =%20" "\t=%09" "\"=%22" "[=%5B" "]=%5D")
    string(SUBSTRING "${pair}" 0 1 from)
    string(SUBSTRING "${pair}" 2 -1 to)
    string(REPLACE "${from}" "${to}" uri "${uri}")
  endforeach()
  string(REPLACE "==" "%3D%3D" uri "${uri}")
  set(${out_var} "file://${uri}" PARENT_SCOPE)
endfunction()

function(frame out_var body)
  string(LENGTH "${body}" length)
  set(${out_var} "${${out_var}}Content-Length: ${length}\r\n\r\n${body}" PARENT_SCOPE)
endfunction()

uri_of(root_uri "${source}")
uri_of(main_uri "${odd_dir}/main.tdl")
uri_of(library_uri "${library_dir}/li[b.tdl")
string(REPLACE "\n" "\\n" main_json "${main_text}")

# Opens the main file in a session with the given initialize params and
# returns what the server wrote.
function(session out_var initialize_params)
  set(input "")
  frame(input "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":${initialize_params}}")
  frame(input "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}")
  frame(input "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":\"${main_uri}\",\"languageId\":\"tdl\",\"version\":1,\"text\":\"${main_json}\"}}}")
  # On the "d" of lib::d.
  frame(input "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"textDocument/definition\",\"params\":{\"textDocument\":{\"uri\":\"${main_uri}\"},\"position\":{\"line\":0,\"character\":16}}}")
  frame(input "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"shutdown\"}")
  frame(input "{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}")
  file(WRITE "${WORK_DIR}/requests" "${input}")
  execute_process(COMMAND "${TDL_LSP_SERVER}" INPUT_FILE "${WORK_DIR}/requests"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "the server ended with ${result}:\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

tdl_regex_escape(main_uri_regex "${main_uri}")
tdl_regex_escape(library_uri_regex "${library_uri}")
set(clean "\"diagnostics\":\\[\\],\"uri\":\"${main_uri_regex}\"")
set(found_definition "\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"range\":{\"end\":{\"character\":8,\"line\":1},\"start\":{\"character\":7,\"line\":1}},\"uri\":\"${library_uri_regex}\"}")

# Without a units file the libraries are not found: the links fail.
file(MAKE_DIRECTORY "${WORK_DIR}/bare")
uri_of(bare_uri "${WORK_DIR}/bare")
session(out "{\"rootUri\":\"${bare_uri}\"}")
tdl_expect_match("no units file" "${out}" "Unable to expand definition of -lib::d-")
tdl_expect_no_match("no units file" "${out}" "${clean}")

# The units file of the root's build folder.
session(out "{\"rootUri\":\"${root_uri}\"}")
tdl_expect_match("units file below the root" "${out}" "${clean}")
tdl_expect_match("units file below the root" "${out}" "${found_definition}")

# A build tree elsewhere, named by buildDirectories.
file(REMOVE_RECURSE "${source}/build")
configure("${WORK_DIR}/out of tree")
session(out "{\"rootUri\":\"${root_uri}\",\"initializationOptions\":{\"buildDirectories\":[\"${WORK_DIR}/out of tree\"]}}")
tdl_expect_match("units file of buildDirectories" "${out}" "${clean}")
tdl_expect_match("units file of buildDirectories" "${out}" "${found_definition}")
