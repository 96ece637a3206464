# cpack makes two Debian packages that together hold the installed layout:
# the tool and the development files, each with its copyright file and
# changelog, a compressed man page, a stripped binary and its dependencies.
# Shared libraries build against the two unpacked. lintian reports no error
# on either.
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
file(GLOB packages RELATIVE "${WORK_DIR}" "${WORK_DIR}/*.deb")
list(SORT packages)
if(NOT packages MATCHES "^tdl2tags-dev_0\\.90_[a-z0-9]+\\.deb;tdl2tags_0\\.90_[a-z0-9]+\\.deb$")
  message(FATAL_ERROR "expected the packages tdl2tags and tdl2tags-dev in ${WORK_DIR}, found: ${packages}")
endif()
list(GET packages 0 dev_package)
list(GET packages 1 tool_package)

set(lib "usr/${TDL_INSTALL_LIBDIR}")
set(tool_paths
    "usr/bin/tdl2tags" "usr/bin/tdlpos -> tdl2tags" "usr/bin/tdl2tags-compat"
    "usr/share/man/man1/tdl2tags.1.gz" "usr/share/man/man1/tdlpos.1.gz -> tdl2tags.1.gz"
    "usr/share/man/man1/tdl2tags-compat.1.gz"
    "usr/share/doc/tdl2tags/copyright" "usr/share/doc/tdl2tags/changelog.gz")
if(TDL_LSP)
  list(APPEND tool_paths "usr/bin/tdl2tags-lsp" "usr/share/man/man1/tdl2tags-lsp.1.gz")
endif()
set(dev_paths
    "usr/include/tdl-lib.h" "${lib}/libtdl-lib.a" "${lib}/pkgconfig/tdl-lib.pc"
    "${lib}/cmake/tdl2tags/tdl2tags-config.cmake" "${lib}/cmake/tdl2tags/tdl2tags-targets.cmake"
    "${lib}/cmake/tdl2tags/tdl2tags-generate.cmake" "${lib}/cmake/tdl2tags/tdl2tags-run.cmake"
    "${lib}/cmake/tdl2tags/tdl2tags-compat.cmake" "${lib}/cmake/tdl2tags/tdl2tags-compat-run.cmake"
    "usr/share/doc/tdl2tags-dev/copyright" "usr/share/doc/tdl2tags-dev/changelog.gz")
# What belongs to one package must not be in the other.
set(tool_absent "usr/include/" "libtdl-lib\\.a" "/cmake/" "\\.pc")
set(dev_absent "usr/bin/" "/man/")

foreach(kind tool dev)
  set(package "${WORK_DIR}/${${kind}_package}")
  execute_process(COMMAND "${DPKG_DEB}" --contents "${package}" OUTPUT_VARIABLE contents)
  foreach(path IN LISTS ${kind}_paths)
    tdl_regex_escape(regex "${path}")
    tdl_expect_match("${kind} package contents" "${contents}" " \\./${regex}\n")
  endforeach()
  foreach(regex IN LISTS ${kind}_absent)
    tdl_expect_no_match("${kind} package contents" "${contents}" "${regex}")
  endforeach()
  tdl_expect_no_match("${kind} package contents" "${contents}" "man1/[^\n]*\\.1\n")

  set(unpacked "${WORK_DIR}/${kind}")
  tdl_run("${DPKG_DEB}" --extract "${package}" "${unpacked}")
  file(GLOB copyright_file "${unpacked}/usr/share/doc/*/copyright")
  file(READ "${copyright_file}" copyright)
  tdl_expect_match("${kind} copyright" "${copyright}"
                   "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n")
  tdl_expect_match("${kind} copyright" "${copyright}" "\nFiles: \\*\nCopyright: [^\n]+\nLicense: [^\n]+\n")
endforeach()

execute_process(COMMAND "${DPKG_DEB}" --field "${WORK_DIR}/${tool_package}" Package Version Maintainer Section Depends
                OUTPUT_VARIABLE fields)
tdl_expect_match("tool package fields" "${fields}"
  "^Package: tdl2tags\nVersion: 0\\.90\nMaintainer: [^\n]+<[^\n]+@[^\n]+>\nSection: devel\nDepends: [^\n]*libc6")
execute_process(COMMAND "${DPKG_DEB}" --field "${WORK_DIR}/${dev_package}" Package Section Depends
                OUTPUT_VARIABLE fields)
tdl_expect_match("dev package fields" "${fields}"
                 "^Package: tdl2tags-dev\nSection: libdevel\nDepends: tdl2tags \\(= 0\\.90\\)\n")

find_program(FILE_COMMAND file)
if(FILE_COMMAND)
  execute_process(COMMAND "${FILE_COMMAND}" "${WORK_DIR}/tool/usr/bin/tdl2tags" OUTPUT_VARIABLE kind_of_file)
  tdl_expect_match("packaged compiler" "${kind_of_file}" "ELF.*, stripped")
endif()

# Both packages unpacked into one tree make an installation: shared
# libraries built against it take the run-time library in.
set(root "${WORK_DIR}/root")
foreach(package IN ITEMS "${tool_package}" "${dev_package}")
  tdl_run("${DPKG_DEB}" --extract "${WORK_DIR}/${package}" "${root}")
endforeach()
tdl_build_shared_consumer("Debian packages" "${root}/usr" "${WORK_DIR}/shared")

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  tdl_skip("lintian is not installed: the packages were not checked")
  return()
endif()
foreach(package IN ITEMS "${tool_package}" "${dev_package}")
  execute_process(COMMAND "${LINTIAN}" --allow-root "${WORK_DIR}/${package}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
  message("lintian ${package}:\n${report}")
  tdl_expect_no_match("lintian ${package}" "${report}" "(^|\n)E: ")
endforeach()
