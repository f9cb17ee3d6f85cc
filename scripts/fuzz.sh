#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz (the
# targets with -fsanitize=fuzzer, everything with AddressSanitizer and
# UndefinedBehaviorSanitizer without recovery, plus coverage instrumentation)
# and runs each for a bounded time, starting from its seed corpus, its saved
# regression inputs and whatever corpus earlier runs here left in build-fuzz.
#
# Any crash, sanitizer report, leak, timeout (an input running over 10 s) or
# out-of-memory (over 2 GB) fails the script, and the input that caused it is
# copied into tests/fuzz/regressions/<target>/, where the ordinary test
# fuzz_regression_<target> runs it from then on.
#
# usage: scripts/fuzz.sh [SECONDS [TARGET...]]
#   SECONDS  fuzzing time per target (default $KRV_FUZZ_SECONDS, else 60)
#   TARGET   requests, tables, csv, reload (default: every target built)
# Logs: build-fuzz/fuzz-logs/<target>.log; figures: build-fuzz/fuzz-summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${KRV_FUZZ_SECONDS:-60}}
if [ $# -gt 0 ]; then shift; fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
build="build-fuzz"
timeout_seconds=10
rss_limit_mb=2048

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ not found (Debian packages clang and libclang-rt-14-dev)" >&2
  exit 2
fi

# Coverage instrumentation everywhere; rapidjson's one known report is
# ignored (see the list).
flags="-fsanitize=fuzzer-no-link -fsanitize-ignorelist=$PWD/tests/fuzz/ubsan_ignorelist.txt"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKRV_BUILD_FUZZERS=ON \
  -DKRV_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DKRV_BUILD_TOOLS=OFF -DKRV_BUILD_WINDOWS=OFF -DKRV_BUILD_BENCHMARKS=OFF >/dev/null

available=$(cmake --build "$build" --target help | sed -n 's/^\([a-z]*\)_fuzzer:.*/\1/p' | sort -u)
if [ -z "$available" ]; then
  echo "fuzz.sh: the build defines no fuzz targets (is tests/fuzz part of tests/CMakeLists.txt?)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  targets=("$@")
  for target in "${targets[@]}"; do
    if ! grep -qx "$target" <<<"$available"; then
      echo "fuzz.sh: no fuzz target '$target' (there are: ${available//$'\n'/ })" >&2
      exit 2
    fi
  done
else
  mapfile -t targets <<<"$available"
fi
cmake --build "$build" --target "${targets[@]/%/_fuzzer}"

# The targets write their files into a scratch directory of their own, in
# memory when possible (the tables and csv targets write files for every
# input), removed at the end also when a crash left files behind.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/krv-fuzz.XXXXXX)
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# The last value libFuzzer printed for a figure ("cov: 1234"), if any.
last_figure() {
  { grep -o "$1: [0-9]*" "$2" || true; } | tail -n 1 | cut -d' ' -f2
}

mkdir -p "$build/fuzz-logs"
summary="$build/fuzz-summary.txt"
printf '%-9s %8s %12s %8s %7s %7s %7s  %s\n' target seconds executions exec/s cov ft corpus result >"$summary"
failed=0
for target in "${targets[@]}"; do
  program="$build/tests/fuzz/${target}_fuzzer"
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  regressions="tests/fuzz/regressions/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  inputs=("$corpus" "tests/fuzz/corpus/$target")
  if [ -d "$regressions" ]; then inputs+=("$regressions"); fi

  echo "fuzz.sh: $target for ${seconds} s"
  status=0
  "$program" -max_total_time="$seconds" -timeout="$timeout_seconds" -rss_limit_mb="$rss_limit_mb" \
    -dict="tests/fuzz/$target.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "${inputs[@]}" >"$log" 2>&1 || status=$?

  found=()
  for artifact in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    [ -e "$artifact" ] || continue
    mkdir -p "$regressions"
    cp "$artifact" "$regressions/"
    found+=("$regressions/$(basename "$artifact")")
  done

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  coverage=$(last_figure cov "$log")
  features=$(last_figure ft "$log")
  entries=$(last_figure corp "$log")
  if [ "$status" -eq 0 ] && [ ${#found[@]} -eq 0 ]; then
    result=clean
  else
    result="FAILED (exit $status, ${#found[@]} inputs saved)"
    failed=1
  fi
  printf '%-9s %8s %12s %8s %7s %7s %7s  %s\n' "$target" "$seconds" "${executions:-?}" "${rate:-?}" \
    "${coverage:-?}" "${features:-?}" "${entries:-?}" "$result" >>"$summary"
  if [ "$result" != clean ]; then
    echo "fuzz.sh: $target failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    for input in "${found[@]}"; do echo "fuzz.sh: saved $input" >&2; done
  fi
done

cat "$summary"
if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: failures above; rerun one with: $build/tests/fuzz/<target>_fuzzer tests/fuzz/regressions/<target>/<file>" >&2
  exit 1
fi
echo "fuzz.sh: all targets clean"
