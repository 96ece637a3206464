# Helpers shared by the integration test drivers (cmake -P scripts).

# Runs a command; on failure stops the test with its output.
function(tdl_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "command failed (${result}): ${ARGN}\n${out}")
  endif()
endfunction()

# Installs the project's build tree into <prefix>.
function(tdl_install prefix)
  set(install_command "${CMAKE_COMMAND}" --install "${TDL_BUILD_DIR}" --prefix "${prefix}")
  if(TDL_CONFIG)
    list(APPEND install_command --config "${TDL_CONFIG}")
  endif()
  tdl_run(${install_command})
endfunction()

# Builds a configured tree; <result_var> gets the exit status, <output_var>
# everything the build printed. Extra arguments go before "cmake --build",
# e.g. "${CMAKE_COMMAND} -E env NAME=value".
function(tdl_build dir result_var output_var)
  set(build_command "${CMAKE_COMMAND}" --build "${dir}")
  if(TDL_CONFIG)
    list(APPEND build_command --config "${TDL_CONFIG}")
  endif()
  execute_process(COMMAND ${ARGN} ${build_command} ${TDL_BUILD_ARGS}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

function(tdl_expect_match what text regex)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: expected to match '${regex}', got:\n${text}")
  endif()
endfunction()

function(tdl_expect_no_match what text regex)
  if(text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: expected not to match '${regex}', got:\n${text}")
  endif()
endfunction()

# Make and Ninja compare modification times; a second on the clock keeps an
# edit from landing in the same time stamp as the previous build.
function(tdl_tick)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
endfunction()

function(tdl_skip reason)
  message("SKIPPED: ${reason}")
endfunction()

# <text> as a regular expression that matches exactly that text.
function(tdl_regex_escape out_var text)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" escaped "${text}")
  set(${out_var} "${escaped}" PARENT_SCOPE)
endfunction()

# Builds tests/integration/shared-consumer in <dir> against the tdl2tags
# package below <prefix>: shared libraries made with tdl2tags_generate(...
# TARGET), which take the static run-time library in, and the programs that
# walk their tables. Extra arguments go to the configuration.
function(tdl_build_shared_consumer what prefix dir)
  set(fixtures "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/strict-consumer")
  # A sanitized run-time library needs its run-time in every link.
  set(sanitize "")
  if(TDL_SANITIZE)
    foreach(kind C_FLAGS EXE_LINKER_FLAGS SHARED_LINKER_FLAGS)
      list(APPEND sanitize "-DCMAKE_${kind}=-fsanitize=address,undefined")
    endforeach()
  endif()
  file(REMOVE_RECURSE "${dir}")
  tdl_run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/shared-consumer" -B "${dir}"
          -G "${TDL_GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DFIXTURES=${fixtures}"
          "-DCMAKE_C_COMPILER=${TDL_C_COMPILER}" "-DCMAKE_BUILD_TYPE=${TDL_CONFIG}" ${sanitize}
          ${ARGN})
  tdl_build("${dir}" result out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${what}: the shared libraries were not built:\n${out}")
  endif()
  file(READ "${fixtures}/expected" expected_walk)
  foreach(kind writable const)
    file(GLOB program "${dir}/walk_${kind}" "${dir}/${TDL_CONFIG}/walk_${kind}")
    file(GLOB library "${dir}/libtags_${kind}.so" "${dir}/${TDL_CONFIG}/libtags_${kind}.so")
    if(NOT program OR NOT library)
      message(FATAL_ERROR "${what}: no walk_${kind} or libtags_${kind}.so in ${dir}")
    endif()
    execute_process(COMMAND "${program}" RESULT_VARIABLE result OUTPUT_VARIABLE walk ERROR_VARIABLE walk)
    if(NOT result STREQUAL "0" OR NOT walk STREQUAL expected_walk)
      message(FATAL_ERROR "${what}: ${program} (${result}) printed\n${walk}\ninstead of\n${expected_walk}")
    endif()
  endforeach()
endfunction()
