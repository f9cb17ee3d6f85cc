# The 32-bit Windows DLL ProcessorKRV_2021.dll, its console host
# krv-win-host.exe and the tools krv-group.exe and krv-tables.exe, cross-built with mingw-w64 from this same source tree by a
# nested configure (KRV_WINDOWS_ONLY) with cmake/mingw-i686.cmake.
#
# Layout, which tests/tools/windows relies on: the nested build tree is
# ${CMAKE_BINARY_DIR}/windows, and both files land in its src/ directory.
if(NOT KRV_BUILD_WINDOWS)
  return()
endif()

# The toolchain file names the posix-thread compilers; look for the same ones.
find_program(KRV_MINGW_CC i686-w64-mingw32-gcc-posix)
find_program(KRV_MINGW_CXX i686-w64-mingw32-g++-posix)
if(NOT KRV_MINGW_CC OR NOT KRV_MINGW_CXX)
  message(WARNING
    "The Windows DLL is not built: the mingw-w64 cross compilers "
    "i686-w64-mingw32-gcc-posix and i686-w64-mingw32-g++-posix were not found "
    "(Debian packages gcc-mingw-w64-i686-posix and g++-mingw-w64-i686-posix). "
    "Install them and configure again, or pass -DKRV_BUILD_WINDOWS=OFF.")
  return()
endif()

include(ExternalProject)

set(_krv_windows_dir ${CMAKE_BINARY_DIR}/windows)
ExternalProject_Add(krv_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${_krv_windows_dir}
  PREFIX ${CMAKE_BINARY_DIR}/windows-external
  # The key goes through the initial cache rather than the command line, so
  # that it does not show up in the build's command logs.
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
    -DKRV_WINDOWS_ONLY=ON
    # Read by a test that checks which header trees the cross build sees.
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  CMAKE_CACHE_ARGS
    -DKRV_TABLE_KEY:STRING=${KRV_TABLE_KEY}
    -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
  # The nested build decides itself what is out of date; always ask it, so that
  # an edit of any source rebuilds the DLL.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS
    ${_krv_windows_dir}/src/ProcessorKRV_2021.dll
    ${_krv_windows_dir}/src/ProcessorKRV_2021.def
    ${_krv_windows_dir}/src/libProcessorKRV_2021.dll.a
    ${_krv_windows_dir}/src/krv-win-host.exe
    ${_krv_windows_dir}/tools/krv-group/krv-group.exe
    ${_krv_windows_dir}/tools/krv-tables/krv-tables.exe
    ${_krv_windows_dir}/tests/krv-platform-probe.exe
)
message(STATUS "Windows DLL: ${_krv_windows_dir}/src/ProcessorKRV_2021.dll (mingw-w64, i686)")
