# Assembles the Windows kit from the cross build (cmake -P, run by the target
# of cmake/windows_kit.cmake). Arguments (-D):
#   KIT_NAME      the kit's folder and zip name, e.g. ProcessorKRV_2021-1.0.0-win32
#   OUT_DIR       where the two zips are written (KIT_NAME.zip, KIT_NAME-debug.zip)
#   WORK_DIR      a scratch folder, emptied first
#   BINARIES      the DLL and the programs, as the cross build left them ("|" between)
#   DEF_FILE      the DLL's module-definition file, as the linker wrote it
#   MINGW_IMPLIB  the DLL's import library for MinGW (libX.dll.a)
#   HEADER        the public header
#   README        the kit's README (LF line ends; written with CRLF)
#   MANUAL        the project's README.md, the full manual of the tools
#   DEMO_TABLES   the folder of the encrypted demo tables
#   EXAMPLES      the example cases (files, "|" between)
#   OBJCOPY, STRIP, DLLTOOL   the mingw-w64 binutils
#
# The kit's binaries are stripped; their debug information goes into
# NAME.debug files of the debug zip, which the binaries name in their
# .gnu_debuglink section, so that a debugger finds it when the two are put
# side by side. Both zips carry one fixed time stamp, so that the same build
# gives the same bytes.
cmake_minimum_required(VERSION 3.20)

foreach(argument KIT_NAME OUT_DIR WORK_DIR BINARIES DEF_FILE MINGW_IMPLIB HEADER README MANUAL
    DEMO_TABLES EXAMPLES OBJCOPY STRIP DLLTOOL)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "make_windows_kit: ${argument} is not given")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

string(REPLACE "|" ";" BINARIES "${BINARIES}")
string(REPLACE "|" ";" EXAMPLES "${EXAMPLES}")
set(kit ${WORK_DIR}/${KIT_NAME})
set(debug ${WORK_DIR}/${KIT_NAME}-debug)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${kit}/bin ${kit}/doc ${kit}/include ${kit}/lib ${kit}/demo-tables ${kit}/examples
  ${debug}/bin)

foreach(binary IN LISTS BINARIES)
  get_filename_component(name ${binary} NAME)
  krv_run(make_windows_kit ${OBJCOPY} --only-keep-debug ${binary} ${debug}/bin/${name}.debug)
  krv_run(make_windows_kit ${STRIP} --strip-all -o ${kit}/bin/${name} ${binary})
  # The link is looked up by file name beside the binary (or in its debug
  # folder), and carries the debug file's checksum.
  execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${name}.debug ${kit}/bin/${name}
    WORKING_DIRECTORY ${debug}/bin RESULT_VARIABLE result ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_windows_kit: adding the debug link to ${name} failed: ${output}")
  endif()
endforeach()

# The module-definition file names its DLL, so that MSVC users can also make
# their own import library from it (lib /def:ProcessorKRV_2021.def /machine:x86).
file(READ ${DEF_FILE} exports)
file(WRITE ${kit}/lib/ProcessorKRV_2021.def "LIBRARY ProcessorKRV_2021.dll\n${exports}")
file(COPY ${MINGW_IMPLIB} DESTINATION ${kit}/lib)
# The MSVC import library: the same exports, with the symbols that MSVC's
# 32-bit C compiler emits for cdecl functions (a leading underscore:
# _CS_Process, __imp__CS_Process) bound to the undecorated DLL names.
# dlltool names the library's own symbols after the output's path, so it runs
# in the kit's folder with plain file names, and no build path gets in.
execute_process(
  COMMAND ${DLLTOOL} --machine i386 --input-def ProcessorKRV_2021.def
          --dllname ProcessorKRV_2021.dll --output-lib ProcessorKRV_2021.lib
  WORKING_DIRECTORY ${kit}/lib RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_windows_kit: making the MSVC import library failed: ${output}")
endif()

file(COPY ${HEADER} DESTINATION ${kit}/include)
file(GLOB tables ${DEMO_TABLES}/*.csv.enc)
list(LENGTH tables table_count)
if(NOT table_count EQUAL 6)
  message(FATAL_ERROR "make_windows_kit: ${DEMO_TABLES} holds ${table_count} table files, not 6")
endif()
file(COPY ${tables} DESTINATION ${kit}/demo-tables)
file(COPY ${EXAMPLES} DESTINATION ${kit}/examples)

file(READ ${README} text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${kit}/README-Windows.txt "${text}")
file(COPY ${MANUAL} DESTINATION ${kit}/doc)

file(MAKE_DIRECTORY ${OUT_DIR})
foreach(folder ${KIT_NAME} ${KIT_NAME}-debug)
  file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${WORK_DIR} ${WORK_DIR}/${folder}/*)
  list(SORT members)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT_DIR}/${folder}.zip.part --format=zip
            "--mtime=2026-01-01 00:00:00 UTC" -- ${members}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_windows_kit: writing ${folder}.zip failed: ${output}")
  endif()
  # Renamed into place only when complete.
  file(RENAME ${OUT_DIR}/${folder}.zip.part ${OUT_DIR}/${folder}.zip)
endforeach()
