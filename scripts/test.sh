#!/usr/bin/env bash
# The whole test suite: the normal build, the check that includes run down
# the layers, the normal build's tests (Linux and, under wine, the Windows
# DLL), then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, the
# fuzz targets for a bounded time, valgrind over the demo run, and one smoke
# run of the benchmarks. The Python package's tests run after the normal
# build's. Exits non-zero on the first failure.
#   KRV_FUZZ_SECONDS   seconds per fuzz target (default 60)
#   KRV_QUICK=1        only the layer check, the normal build's tests and the
#                      Python package's
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/build.sh  # installs what is missing first, python3 among it
/usr/bin/python3 scripts/check-layers.py
ctest --test-dir build --output-on-failure -j"$jobs"
# The Python package, with Debian's interpreter (it has pandas, Dask and
# pytest; another python3 may come first on PATH). Exit 5 means that no test
# was collected, which is not a failure of the tests.
python_status=0
KRV_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests || python_status=$?
if [ "$python_status" -ne 0 ] && [ "$python_status" -ne 5 ]; then exit "$python_status"; fi

if [ "${KRV_QUICK:-0}" = 1 ]; then exit 0; fi
scripts/sanitize.sh
scripts/fuzz.sh
scripts/valgrind.sh
scripts/bench.sh --smoke
echo "test.sh: all tests passed"
