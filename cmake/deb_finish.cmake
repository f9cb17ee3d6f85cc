# Run by CPack after it has written the Debian packages (CPACK_POST_BUILD_SCRIPTS,
# with CPACK_PACKAGE_FILES naming them). It finishes what CPack's own Debian
# writer does not do as the Debian policy asks, and rebuilds each package with
# dpkg-deb:
#  - the library package gets an ldconfig trigger instead of maintainer
#    scripts that only call ldconfig (the Python package, which puts no
#    library on the loader's path, gets no trigger and keeps its own scripts);
#  - each debug package (.ddeb) gets an md5sums file that lists its files by
#    their paths in the package (CPack writes the paths of its staging folder
#    there), and its documentation folder as a link to its package's.
find_program(KRV_DPKG_DEB dpkg-deb REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# md5sums lists every regular file of the package, relative to its root.
function(krv_write_md5sums root)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(text "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${root}/${file})
      file(MD5 ${root}/${file} sum)
      string(APPEND text "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${text}")
  file(CHMOD ${root}/DEBIAN/md5sums PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  set(root ${CPACK_TOPLEVEL_DIRECTORY}/deb-finish/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/deb-finish)
  krv_run(deb_finish ${KRV_DPKG_DEB} --raw-extract ${package} ${root})

  # The package's name, from its file name (NAME_VERSION_ARCH.deb).
  string(REGEX REPLACE "_.*" "" package_name "${name}")
  if(name MATCHES "\\.ddeb$")
    string(REGEX REPLACE "-dbgsym$" "" debugged "${package_name}")
    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(REMOVE_RECURSE ${root}/usr/share/doc/${package_name})
    file(CREATE_LINK ${debugged} ${root}/usr/share/doc/${package_name} SYMBOLIC)
  elseif(package_name MATCHES "^python3-")
    # Its maintainer scripts are its own (packaging/python3-krv/), kept as they are.
  else()
    foreach(script postinst postrm)
      if(EXISTS ${root}/DEBIAN/${script})
        file(READ ${root}/DEBIAN/${script} text)
        # Only CPack's generated scripts, which do nothing but call ldconfig,
        # are replaced by the trigger.
        string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n|\n" "" rest "${text}")
        if(NOT rest STREQUAL "")
          message(FATAL_ERROR "deb_finish: ${name}: ${script} does more than call ldconfig:\n${text}")
        endif()
        file(REMOVE ${root}/DEBIAN/${script})
      endif()
    endforeach()
    file(WRITE ${root}/DEBIAN/triggers "activate-noawait ldconfig\n")
  endif()
  krv_write_md5sums(${root})

  file(REMOVE ${package})
  krv_run(deb_finish ${KRV_DPKG_DEB} --root-owner-group -Zxz --build ${root} ${package})
  file(REMOVE_RECURSE ${root})
endforeach()
