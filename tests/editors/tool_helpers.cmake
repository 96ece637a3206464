# Helpers of the editor test scripts (editor_tool.cmake, vscode_tool.cmake).

# Runs the command in <directory>; fails with its output unless it exits
# with 0.
function(run_in directory what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${directory}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  message("${out}")
endfunction()

# Finds <program> into <variable>; without it the check ends as skipped (a
# macro, so that its return() ends the script that includes this file).
macro(find_or_skip variable program)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message("SKIPPED: ${program} is not installed")
    return()
  endif()
endmacro()
