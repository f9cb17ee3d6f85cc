#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything in build/:
# the Linux plug-in, the tools, the tests, the benchmarks, the encrypted demo
# tables and (with mingw-w64) the 32-bit Windows DLL.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build
