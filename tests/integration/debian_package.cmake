# cpack makes a Debian package that holds the installed layout.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/helpers.cmake")

find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  tdl_skip("dpkg-deb is not installed")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
get_filename_component(cmake_bin "${CMAKE_COMMAND}" DIRECTORY)
set(cpack_command "${cmake_bin}/cpack" -G DEB --config "${TDL_BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
if(TDL_CONFIG)
  list(APPEND cpack_command -C "${TDL_CONFIG}")
endif()
tdl_run(${cpack_command})
file(GLOB packages "${WORK_DIR}/tdl2tags_*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${WORK_DIR}, found: ${packages}")
endif()

execute_process(COMMAND "${DPKG_DEB}" --field ${packages} Package Version Maintainer Section
                OUTPUT_VARIABLE fields RESULT_VARIABLE result)
tdl_expect_match("package fields" "${fields}" "Package: tdl2tags\nVersion: 0\\.90\nMaintainer: [^\n]+<[^\n]+@[^\n]+>\nSection: devel\n")

execute_process(COMMAND "${DPKG_DEB}" --contents ${packages} OUTPUT_VARIABLE contents RESULT_VARIABLE result)
foreach(path
    "usr/bin/tdl2tags" "usr/bin/tdlpos -> tdl2tags" "usr/include/tdl-lib.h"
    "usr/${TDL_INSTALL_LIBDIR}/libtdl-lib.a" "usr/${TDL_INSTALL_LIBDIR}/pkgconfig/tdl-lib.pc"
    "usr/${TDL_INSTALL_LIBDIR}/cmake/tdl2tags/tdl2tags-config.cmake"
    "usr/${TDL_INSTALL_LIBDIR}/cmake/tdl2tags/tdl2tags-targets.cmake"
    "usr/${TDL_INSTALL_LIBDIR}/cmake/tdl2tags/tdl2tags-generate.cmake"
    "usr/${TDL_INSTALL_LIBDIR}/cmake/tdl2tags/tdl2tags-run.cmake"
    "usr/share/man/man1/tdl2tags.1")
  tdl_regex_escape(regex "${path}")
  tdl_expect_match("package contents" "${contents}" " \\./${regex}\n")
endforeach()
