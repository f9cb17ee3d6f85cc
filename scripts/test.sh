#!/usr/bin/env bash
# The whole test suite: the normal build, the check that includes run down
# the layers, the normal build's tests (Linux and, under wine, the Windows
# DLL), then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, the
# fuzz targets for a bounded time, valgrind over the demo run, and one smoke
# run of the benchmarks. Exits non-zero on the first failure.
#   KRV_FUZZ_SECONDS   seconds per fuzz target (default 60)
#   KRV_QUICK=1        only the layer check and the normal build's tests
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/build.sh  # installs what is missing first, python3 among it
/usr/bin/python3 scripts/check-layers.py
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${KRV_QUICK:-0}" = 1 ]; then exit 0; fi
scripts/sanitize.sh
scripts/fuzz.sh
scripts/valgrind.sh
scripts/bench.sh --smoke
echo "test.sh: all tests passed"
