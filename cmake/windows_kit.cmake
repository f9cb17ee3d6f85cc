# The Windows kit: a zip of what a Windows user of the plug-in needs, made by
# the normal build from the cross build of cmake/windows_build.cmake:
#
#   build/windows-kit/ProcessorKRV_2021-<version>-win32.zip
#     ProcessorKRV_2021-<version>-win32/
#       README-Windows.txt
#       doc/      README.md, the manual of the tools and the interface
#       bin/      ProcessorKRV_2021.dll, krv-group.exe, krv-tables.exe,
#                 krv-win-host.exe (stripped)
#       include/  processor_krv.h
#       lib/      ProcessorKRV_2021.def, libProcessorKRV_2021.dll.a (MinGW),
#                 ProcessorKRV_2021.lib (MSVC)
#       demo-tables/, examples/
#   build/windows-kit/ProcessorKRV_2021-<version>-win32-debug.zip
#     the binaries' debug information (bin/NAME.debug)
if(NOT TARGET krv_windows OR NOT TARGET demo_tables)
  return()
endif()

find_program(KRV_MINGW_OBJCOPY i686-w64-mingw32-objcopy)
find_program(KRV_MINGW_STRIP i686-w64-mingw32-strip)
find_program(KRV_MINGW_DLLTOOL i686-w64-mingw32-dlltool)
if(NOT KRV_MINGW_OBJCOPY OR NOT KRV_MINGW_STRIP OR NOT KRV_MINGW_DLLTOOL)
  message(WARNING "The Windows kit is not made: i686-w64-mingw32-objcopy, -strip or -dlltool "
    "was not found (Debian package binutils-mingw-w64-i686).")
  return()
endif()

set(KRV_WINDOWS_KIT_NAME ProcessorKRV_2021-${PROJECT_VERSION}-win32)
set(KRV_WINDOWS_KIT_DIR ${CMAKE_BINARY_DIR}/windows-kit)
set(_krv_win ${CMAKE_BINARY_DIR}/windows)
set(_krv_kit_binaries ${_krv_win}/src/ProcessorKRV_2021.dll ${_krv_win}/src/krv-win-host.exe
  ${_krv_win}/tools/krv-group/krv-group.exe ${_krv_win}/tools/krv-tables/krv-tables.exe)
file(GLOB _krv_kit_examples ${PROJECT_SOURCE_DIR}/examples/*.jsonl ${PROJECT_SOURCE_DIR}/examples/*.csv)
list(JOIN _krv_kit_binaries "|" _krv_kit_binaries_arg)
list(JOIN _krv_kit_examples "|" _krv_kit_examples_arg)

add_custom_command(
  OUTPUT ${KRV_WINDOWS_KIT_DIR}/${KRV_WINDOWS_KIT_NAME}.zip
         ${KRV_WINDOWS_KIT_DIR}/${KRV_WINDOWS_KIT_NAME}-debug.zip
  COMMAND ${CMAKE_COMMAND}
    -DKIT_NAME=${KRV_WINDOWS_KIT_NAME}
    -DOUT_DIR=${KRV_WINDOWS_KIT_DIR}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/windows-kit-work
    "-DBINARIES=${_krv_kit_binaries_arg}"
    -DDEF_FILE=${_krv_win}/src/ProcessorKRV_2021.def
    -DMINGW_IMPLIB=${_krv_win}/src/libProcessorKRV_2021.dll.a
    -DHEADER=${PROJECT_SOURCE_DIR}/include/processor_krv.h
    -DREADME=${PROJECT_SOURCE_DIR}/packaging/windows/README-Windows.txt
    -DMANUAL=${PROJECT_SOURCE_DIR}/README.md
    -DDEMO_TABLES=${CMAKE_BINARY_DIR}/demo-tables
    "-DEXAMPLES=${_krv_kit_examples_arg}"
    -DOBJCOPY=${KRV_MINGW_OBJCOPY}
    -DSTRIP=${KRV_MINGW_STRIP}
    -DDLLTOOL=${KRV_MINGW_DLLTOOL}
    -P ${PROJECT_SOURCE_DIR}/cmake/make_windows_kit.cmake
  DEPENDS krv_windows demo_tables ${_krv_kit_binaries} ${_krv_kit_examples}
    ${PROJECT_SOURCE_DIR}/cmake/make_windows_kit.cmake
    ${PROJECT_SOURCE_DIR}/cmake/run_command.cmake
    ${PROJECT_SOURCE_DIR}/packaging/windows/README-Windows.txt
    ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/include/processor_krv.h
  COMMENT "Making the Windows kit ${KRV_WINDOWS_KIT_NAME}.zip"
  VERBATIM)
add_custom_target(krv_windows_kit ALL DEPENDS ${KRV_WINDOWS_KIT_DIR}/${KRV_WINDOWS_KIT_NAME}.zip)
