# What `cmake --install` puts where, and what a consumer finds there:
#
#   bin/                     krv-group, krv-tables, krv-serve
#   lib/                     libProcessorKRV_2021.so
#   include/                 processor_krv.h
#   lib/cmake/ProcessorKRV/  the CMake package (find_package(ProcessorKRV))
#   lib/pkgconfig/           processor-krv.pc
#   share/processor-krv/     the encrypted demo tables and the example cases
#   lib/python3/dist-packages/krv/  the Python package and its native extension
#   share/doc/processor-krv/ the README, and in docs/ the reports, the explain
#                            document's schema and the pictures
#
# Every path is relative to the prefix and the installed programs find the
# library relative to themselves (next to themselves, then ../lib), so an
# installed tree can be moved or copied anywhere and keeps working. The
# package configuration and the pkg-config file compute the prefix from their
# own location for the same reason.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KRV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ProcessorKRV
  CACHE STRING "Where the CMake package configuration is installed, relative to the prefix")
set(KRV_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/processor-krv)
set(KRV_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/processor-krv)

# The run path of an installed program: its own folder first, so that a
# program copied next to the library uses that one, then the library folder
# of the prefix, written relative to the program's folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_krv_rpath_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _krv_rpath_libdir /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set(_krv_rpath_libdir "$ORIGIN/${_krv_rpath_libdir}")
endif()
set(KRV_TOOL_INSTALL_RPATH "$ORIGIN;${_krv_rpath_libdir}")

# In this tree the imported target's name works too, through an alias.
add_library(ProcessorKRV::ProcessorKRV_2021 ALIAS ProcessorKRV_2021)

install(TARGETS ProcessorKRV_2021 EXPORT ProcessorKRVTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/processor_krv.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT ProcessorKRVTargets
  NAMESPACE ProcessorKRV::
  DESTINATION ${KRV_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/ProcessorKRVConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/ProcessorKRVConfig.cmake
  INSTALL_DESTINATION ${KRV_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# Only the interface's major version decides compatibility.
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/install/ProcessorKRVConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/install/ProcessorKRVConfig.cmake
  ${CMAKE_BINARY_DIR}/install/ProcessorKRVConfigVersion.cmake
  DESTINATION ${KRV_INSTALL_CMAKEDIR})

# The pkg-config file locates the prefix from its own folder (pcfiledir).
file(RELATIVE_PATH KRV_PC_PREFIX_FROM_PCFILEDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KRV_PC_PREFIX_FROM_PCFILEDIR "${KRV_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/processor-krv.pc.in
  ${CMAKE_BINARY_DIR}/install/processor-krv.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/processor-krv.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The tools that a user runs; krv-synth only feeds the benchmarks and stays in
# the build tree. krv-group and krv-serve load the shared library; krv-tables
# links the layers statically and gets no run path (an unused one would only make
# the build pad its build-tree run path with empty entries).
foreach(_krv_tool krv-group krv-tables krv-serve)
  if(TARGET ${_krv_tool})
    install(TARGETS ${_krv_tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(_krv_host krv-group krv-serve)
  if(TARGET ${_krv_host})
    set_target_properties(${_krv_host} PROPERTIES
      BUILD_RPATH_USE_ORIGIN ON
      INSTALL_RPATH "${KRV_TOOL_INSTALL_RPATH}")
  endif()
endforeach()
# A krv-group of the build tree copied next to the library finds it there too.
if(TARGET krv-group)
  set_property(TARGET krv-group APPEND PROPERTY BUILD_RPATH "$ORIGIN")
endif()

# The demo set, encrypted with this build's key, and the example cases, so
# that an installed tree can group something at once.
if(TARGET demo_tables)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/demo-tables/
    DESTINATION ${KRV_INSTALL_DATADIR}/demo-tables
    FILES_MATCHING PATTERN "*.csv.enc")
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${KRV_INSTALL_DATADIR}/examples)
# The Python package, where Debian's python3 finds it under the prefix
# (lib/python3/dist-packages), with its native extension when it was built;
# the package finds the library in the prefix's lib/.
set(KRV_INSTALL_PYTHONDIR lib/python3/dist-packages
  CACHE STRING "Where the Python package krv is installed, relative to the prefix")
# It is a component of its own, "python", which the Debian package leaves
# out: Debian keeps Python modules in python3-* packages, and the library's
# package must not depend on python3.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/krv
  DESTINATION ${KRV_INSTALL_PYTHONDIR} COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
if(TARGET krv_native)
  install(TARGETS krv_native LIBRARY DESTINATION ${KRV_INSTALL_PYTHONDIR}/krv COMPONENT python)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${KRV_INSTALL_DOCDIR})
# The documents keep their folder beside the README, so that the README's
# links (docs/tables.md, docs/images/...) hold in the installed tree too;
# the explain document's schema and the pictures go with them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${KRV_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.json" PATTERN "*.png")
