#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan), and the concurrency and reload tests built with ThreadSanitizer
# (build-tsan). Both builds compile with -fno-sanitize-recover=all and run
# with halt_on_error, so the first report of any kind fails its test and the
# script. The fuzz targets' regression tests run in the first build too.
#
# usage: scripts/sanitize.sh [asan|tsan]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
which=${1:-all}
case "$which" in asan | tsan | all) ;; *)
  echo "usage: scripts/sanitize.sh [asan|tsan]" >&2
  exit 2
  ;;
esac

common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV_BUILD_WINDOWS=OFF -DKRV_BUILD_BENCHMARKS=OFF)

if [ "$which" != tsan ]; then
  cmake -S . -B build-asan "${common[@]}" -DKRV_SANITIZE=address,undefined >/dev/null
  cmake --build build-asan
  echo "sanitize.sh: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs"
fi

if [ "$which" != asan ]; then
  cmake -S . -B build-tsan "${common[@]}" -DKRV_SANITIZE=thread >/dev/null
  cmake --build build-tsan
  echo "sanitize.sh: the concurrency and reload tests under ThreadSanitizer"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan -R 'Concurrency|Threads|fuzz_regression_reload' --output-on-failure --no-tests=error -j"$jobs"
fi
echo "sanitize.sh: clean"
