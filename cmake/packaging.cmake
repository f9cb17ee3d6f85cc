# The Debian package of the library and the tools, made by CPack from the
# install rules of cmake/install.cmake:
#
#   cpack --config build/CPackConfig.cmake -B OUT_DIR
#
# gives OUT_DIR/processor-krv_<version>_<arch>.deb, with stripped binaries,
# and processor-krv-dbgsym_<version>_<arch>.ddeb holding their debug
# information under /usr/lib/debug/.build-id. Package builds take the table key
# from the build setting like every other build; it is compiled into the
# library and the tools and appears in no package script or control file.
include(GNUInstallDirs)

# Debian's documentation: the copyright file, the changelog and the manual
# pages, compressed as the Debian policy asks (gzip -9, no name or time
# stamp, so that two builds give the same bytes). A manual page's option
# lists are generated from the tool's own option declarations by
# krv-man-page, into packaging/man/NAME.1.in's "@OPTIONS COMMAND@" lines, so
# that the page lists the very options the tool takes.
find_program(KRV_GZIP gzip REQUIRED)
set(_krv_packaging_dir ${CMAKE_BINARY_DIR}/packaging)
set(_krv_compressed)
set(_krv_pages)
if(TARGET krv-man-page)
  set(_krv_pages krv-group.1 krv-tables.1 krv-serve.1)
endif()
foreach(_krv_page ${_krv_pages})
  set(_krv_template ${PROJECT_SOURCE_DIR}/packaging/man/${_krv_page}.in)
  add_custom_command(OUTPUT ${_krv_packaging_dir}/${_krv_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_krv_packaging_dir}
    COMMAND krv-man-page ${_krv_template} ${_krv_packaging_dir}/${_krv_page}
    DEPENDS krv-man-page ${_krv_template}
    VERBATIM)
endforeach()
foreach(_krv_source ${_krv_pages} changelog)
  if(_krv_source STREQUAL "changelog")
    set(_krv_input ${PROJECT_SOURCE_DIR}/packaging/changelog)
  else()
    set(_krv_input ${_krv_packaging_dir}/${_krv_source})
  endif()
  set(_krv_output ${_krv_packaging_dir}/${_krv_source}.gz)
  add_custom_command(OUTPUT ${_krv_output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_krv_packaging_dir}
    COMMAND ${KRV_GZIP} -9 -n -c ${_krv_input} > ${_krv_output}
    DEPENDS ${_krv_input}
    VERBATIM)
  list(APPEND _krv_compressed ${_krv_output})
endforeach()
add_custom_target(krv_package_docs ALL DEPENDS ${_krv_compressed})

if(_krv_pages)
  install(FILES ${_krv_packaging_dir}/krv-group.1.gz ${_krv_packaging_dir}/krv-tables.1.gz
    ${_krv_packaging_dir}/krv-serve.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${_krv_packaging_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/processor-krv)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME processor-krv)
# python3-krv's own copyright and changelog, as Debian asks of every package.
install(FILES ${_krv_packaging_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-krv COMPONENT python)

set(KRV_PACKAGE_CONTACT "ProcessorKRV maintainers <maintainers@processor-krv.example>"
  CACHE STRING "The maintainer named in the packages")

set(CPACK_PACKAGE_NAME processor-krv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KRV_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "grouping plug-in for coded hospital activity")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description.txt)
set(CPACK_GENERATOR DEB)
# Two packages, one per install component: processor-krv holds everything but
# the Python package, which Debian keeps in a python3-* package of its own
# (the "python" component, see install.cmake), so that the library's package
# needs no python3.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified python)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME processor-krv)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-krv)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "grouping coded hospital activity from Python
 The krv package for Python 3 over the KRV_2021 grouping plug-in of
 processor-krv: single cases with the standard library only, pandas
 DataFrames in the flat CSV layout of krv-group --csv (with a native
 extension that groups whole frames), the comparison of two table sets over
 a frame, and Dask DataFrames on a cluster.")
# The extension is built for this Debian's python3; the frame functions need
# pandas, krv.dask needs Dask.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "processor-krv (= ${PROJECT_VERSION}), python3")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pandas")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Its modules are byte-compiled on installation and the byte code removed
# before removal, by python3's py3compile and py3clean, as Debian's Python
# packages do.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/python3-krv/postinst ${PROJECT_SOURCE_DIR}/packaging/python3-krv/prerm)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# CPack's own stripping would throw the debug information away; the Debian
# generator strips the binaries itself when it splits that into the .ddeb.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are what the binaries link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Separate debug information: the binaries in the package are stripped, the
# .ddeb holds their debug sections, found by build id.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What CPack's writer leaves out (the ldconfig trigger, a correct md5sums in
# the debug package) is finished by this script, which rebuilds both with
# dpkg-deb.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_finish.cmake)

include(CPack)
