#!/usr/bin/env bash
# Installs what is missing, then configures and builds.
#
#   scripts/build.sh [CMAKE_ARGS...]
#       everything in build/: the Linux plug-in, the tools, the tests, the
#       benchmarks, the encrypted demo tables and (with mingw-w64) the 32-bit
#       Windows DLL, its tools and the Windows kit.
#   scripts/build.sh --release [CMAKE_ARGS...]
#       only the library and the tools (no tests, no benchmarks, no Windows
#       build), optimised with debug information, in build-release/ (the
#       "release" preset of CMakePresets.json). It needs only the build
#       packages. Then `cmake --install build-release --prefix DIR` installs
#       it, and `cpack --preset release` makes the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --release ]; then
  shift
  scripts/install-deps.sh --release
  cmake --preset release "$@"
  cmake --build --preset release
  exit 0
fi
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build
