# Install layout, CMake package, pkg-config file and Debian package.
#
#   bin/tdl2tags, bin/tdlpos -> tdl2tags
#   include/tdl-lib.h, lib/libtdl-lib.a, lib/pkgconfig/tdl-lib.pc
#   lib/cmake/tdl2tags/   tdl2tags::tdl2tags, tdl2tags::runtime, tdl2tags_generate()
#   share/man/man1/tdl2tags.1, tdlpos.1 -> tdl2tags.1
#
# GNUInstallDirs is included by the top-level list before the run-time
# library's directory, so its install interface already uses these paths.

include(CMakePackageConfigHelpers)

set(TDL2TAGS_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tdl2tags"
    CACHE STRING "Where the tdl2tags CMake package is installed, relative to the prefix")
mark_as_advanced(TDL2TAGS_CMAKE_DIR)

# The project's own lists use the generate function exactly as consumers do.
if(NOT TARGET tdl2tags::tdl2tags)
  add_executable(tdl2tags::tdl2tags ALIAS tdl2tags)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/tdl2tags-generate.cmake")

# The program introduces itself as tdlpos and its usage text shows that
# name, so the installation provides it as a link.
file(CREATE_LINK tdl2tags "${PROJECT_BINARY_DIR}/tdlpos" SYMBOLIC COPY_ON_ERROR)
file(CREATE_LINK tdl2tags.1 "${PROJECT_BINARY_DIR}/tdlpos.1" SYMBOLIC COPY_ON_ERROR)

install(TARGETS tdl2tags RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/tdlpos" DESTINATION "${CMAKE_INSTALL_BINDIR}")

set_target_properties(tdl_runtime PROPERTIES EXPORT_NAME runtime)
install(TARGETS tdl_runtime EXPORT tdl2tags-targets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/runtime/tdl-lib.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT tdl2tags-targets NAMESPACE tdl2tags:: DESTINATION "${TDL2TAGS_CMAKE_DIR}")

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/tdl2tags-config.cmake.in"
  "${PROJECT_BINARY_DIR}/tdl2tags-config.cmake"
  INSTALL_DESTINATION "${TDL2TAGS_CMAKE_DIR}"
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/tdl2tags-config-version.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/tdl2tags-config.cmake"
  "${PROJECT_BINARY_DIR}/tdl2tags-config-version.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/tdl2tags-generate.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/tdl2tags-run.cmake"
  DESTINATION "${TDL2TAGS_CMAKE_DIR}")

# pkg-config: paths relative to the .pc file when the layout allows it, so the
# installed tree can be moved (and staged by DESTDIR or CPack) as a whole.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}"
   OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(TDL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TDL_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TDL_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  set(TDL_PC_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
else()
  file(RELATIVE_PATH _tdl_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" _tdl_pc_up "${_tdl_pc_up}")
  set(TDL_PC_PREFIX "\${pcfiledir}/${_tdl_pc_up}")
  set(TDL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TDL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  set(TDL_PC_BINDIR "\${prefix}/${CMAKE_INSTALL_BINDIR}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/tdl-lib.pc.in" "${PROJECT_BINARY_DIR}/tdl-lib.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tdl-lib.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(FILES "${PROJECT_SOURCE_DIR}/doc/tdl2tags.1" "${PROJECT_BINARY_DIR}/tdlpos.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Debian package: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tdl2tags)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "tdl2tags developers")
set(CPACK_PACKAGE_CONTACT "tdl2tags developers <dev@tdl2tags.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "tdl2tags compiles TDL message definitions into C tag tables. The package holds the compiler, the run-time library that reads the tables, its header, a CMake package with the tdl2tags_generate() function and a pkg-config file.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tdl2tags.org/")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(TDL_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TDL_DPKG_SHLIBDEPS)
if(TDL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
