# Install layout, CMake package, pkg-config file and Debian packages.
#
# component tool:
#   bin/tdl2tags, bin/tdlpos -> tdl2tags, bin/tdl2tags-compat
#   share/man/man1/tdl2tags.1.gz, tdlpos.1.gz -> tdl2tags.1.gz, tdl2tags-compat.1.gz
#   bin/tdl2tags-lsp and share/man/man1/tdl2tags-lsp.1.gz, when the
#   language server is built
#   share/doc/tdl2tags/copyright, changelog.gz
#   the editor files of cmake/InstallEditors.cmake
# component dev:
#   include/tdl-lib.h, lib/libtdl-lib.a, lib/pkgconfig/tdl-lib.pc
#   lib/cmake/tdl2tags/   tdl2tags::tdl2tags, tdl2tags::compat, tdl2tags::runtime,
#                         tdl2tags_generate(), tdl2tags_check_compat()
#   share/doc/tdl2tags-dev/copyright, changelog.gz
#
# cpack -G DEB makes one package of each: tdl2tags and tdl2tags-dev, which
# depends on the first (its CMake package runs the compiler).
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
if(NOT TARGET tdl2tags::compat)
  add_executable(tdl2tags::compat ALIAS tdl2tags-compat)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/tdl2tags-generate.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/tdl2tags-compat.cmake")

# Rules without a component of their own belong to the tool.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tool)

# Man pages and changelogs are installed compressed, as Debian wants them:
# gzip -9n leaves no name or time stamp in the file, so it is reproducible.
# Without gzip they are installed as they are.
find_program(TDL_GZIP gzip)
mark_as_advanced(TDL_GZIP)
function(tdl_compress source out_var)
  get_filename_component(name "${source}" NAME)
  set(compressed "${PROJECT_BINARY_DIR}/compressed/${name}")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/compressed")
  if(TDL_GZIP)
    string(APPEND compressed ".gz")
    execute_process(COMMAND "${TDL_GZIP}" -9nc "${source}" OUTPUT_FILE "${compressed}"
                    RESULT_VARIABLE result)
    if(NOT result STREQUAL "0")
      message(FATAL_ERROR "gzip failed on ${source}")
    endif()
  else()
    configure_file("${source}" "${compressed}" COPYONLY)
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  set(${out_var} "${compressed}" PARENT_SCOPE)
endfunction()
set(TDL_MAN_SUFFIX "")
if(TDL_GZIP)
  set(TDL_MAN_SUFFIX ".gz")
endif()

# The program introduces itself as tdlpos and its usage text shows that
# name, so the installation provides it as a link.
file(CREATE_LINK tdl2tags "${PROJECT_BINARY_DIR}/tdlpos" SYMBOLIC COPY_ON_ERROR)
file(CREATE_LINK "tdl2tags.1${TDL_MAN_SUFFIX}" "${PROJECT_BINARY_DIR}/tdlpos.1${TDL_MAN_SUFFIX}"
     SYMBOLIC COPY_ON_ERROR)

install(TARGETS tdl2tags tdl2tags-compat RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
install(FILES "${PROJECT_BINARY_DIR}/tdlpos" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)

set_target_properties(tdl_runtime PROPERTIES EXPORT_NAME runtime)
install(TARGETS tdl_runtime EXPORT tdl2tags-targets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/runtime/tdl-lib.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT dev)
install(EXPORT tdl2tags-targets NAMESPACE tdl2tags:: DESTINATION "${TDL2TAGS_CMAKE_DIR}" COMPONENT dev)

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
  "${CMAKE_CURRENT_LIST_DIR}/tdl2tags-compat.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/tdl2tags-compat-run.cmake"
  DESTINATION "${TDL2TAGS_CMAKE_DIR}" COMPONENT dev)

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
install(FILES "${PROJECT_BINARY_DIR}/tdl-lib.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)

tdl_compress("${PROJECT_SOURCE_DIR}/doc/tdl2tags.1" man_page)
tdl_compress("${PROJECT_SOURCE_DIR}/doc/tdl2tags-compat.1" compat_man_page)
install(FILES "${man_page}" "${PROJECT_BINARY_DIR}/tdlpos.1${TDL_MAN_SUFFIX}" "${compat_man_page}"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tool)

if(TARGET tdl2tags-lsp)
  install(TARGETS tdl2tags-lsp RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
  tdl_compress("${PROJECT_SOURCE_DIR}/doc/tdl2tags-lsp.1" lsp_man_page)
  install(FILES "${lsp_man_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tool)
endif()

# Editor support (syntax files, the Emacs mode), all of it COMPONENT tool.
include("${CMAKE_CURRENT_LIST_DIR}/InstallEditors.cmake" OPTIONAL)

# Each package's copyright file and changelog.
set(TDL_TOOL_PACKAGE tdl2tags)
set(TDL_DEV_PACKAGE tdl2tags-dev)
set(TDL_CONTACT "tdl2tags developers <dev@tdl2tags.org>")
string(TIMESTAMP TDL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${PROJECT_BINARY_DIR}/changelog" @ONLY)
tdl_compress("${PROJECT_BINARY_DIR}/changelog" changelog)
foreach(component tool dev)
  string(TOUPPER "${component}" upper)
  set(package "${TDL_${upper}_PACKAGE}")
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
          COMPONENT ${component})
  install(FILES "${changelog}" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
          COMPONENT ${component})
endforeach()

# Debian packages: cpack -G DEB in the build directory, configured with
# -DCMAKE_INSTALL_PREFIX=/usr. The component variables are
# CPACK_DEBIAN_TOOL_* and CPACK_DEBIAN_DEV_*. A description's first line is
# the package's synopsis; CPack indents the others. CPack would put the
# package summary above each component's description, unless the summary is
# its own default, so the summary stays that default.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tdl2tags)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "tdl2tags developers")
set(CPACK_PACKAGE_CONTACT "${TDL_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tdl2tags.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME "${TDL_TOOL_PACKAGE}")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "TDL message definition to tag table compiler
tdl2tags compiles message definitions written in TDL, a small language for
describing messages as trees of structures, unions and typed members, into
one C source file holding a tag table, and reports errors with file and
line. Also installed as tdlpos. tdl2tags-compat compares two versions of a
message set and reports the changes that break readers of the other.")
find_program(TDL_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TDL_DPKG_SHLIBDEPS)
if(TDL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME "${TDL_DEV_PACKAGE}")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${TDL_TOOL_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "run-time library and build integration for tdl2tags tag tables
The header tdl-lib.h and the static library libtdl-lib.a read the tag
tables that tdl2tags generates. The CMake package provides
tdl2tags_generate(), which adds a build rule for a table and its header,
and tdl2tags_check_compat(), which adds a test comparing a message set with
a git revision of it; tdl-lib.pc serves pkg-config.")
include(CPack)
