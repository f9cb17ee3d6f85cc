#!/usr/bin/env bash
# Valgrind memcheck over the demo run: krv-tables encrypts the demo tables,
# then krv-group groups the example cases (JSON Lines of both modes, CSV of
# both modes) and writes the schema, each run under memcheck. Any memory
# error, any leak (definite, indirect or possible) or a failing program fails
# the script.
#
# usage: scripts/valgrind.sh [BUILD_DIR]   (default: build, as scripts/build.sh
# leaves it; it must be a build without sanitizers)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if ! command -v valgrind >/dev/null; then
  echo "valgrind.sh: valgrind not found (Debian package valgrind)" >&2
  exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKRV_BUILD_WINDOWS=OFF -DKRV_BUILD_BENCHMARKS=OFF >/dev/null
fi
if grep -q '^KRV_SANITIZE:STRING=.\+' "$build/CMakeCache.txt"; then
  echo "valgrind.sh: $build is a sanitizer build; valgrind needs a plain one" >&2
  exit 2
fi
cmake --build "$build" --target krv-group krv-tables

group="$build/tools/krv-group/krv-group"
tables_tool="$build/tools/krv-tables/krv-tables"
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT

memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=all
          "--errors-for-leak-kinds=definite,indirect,possible" --track-origins=yes --num-callers=30)
failed=0
run=0

# Runs one command under memcheck; its own output goes to a file.
check() {
  local name=$1
  shift
  run=$((run + 1))
  local log="$work/$run-valgrind.log"
  local status=0
  "${memcheck[@]}" --log-file="$log" "$@" >"$work/$run-output" 2>&1 || status=$?
  local summary
  summary=$(grep -h 'ERROR SUMMARY' "$log" | tail -n 1 | sed 's/^==[0-9]*== //')
  if [ "$status" -eq 0 ]; then
    echo "valgrind.sh: $name: clean ($summary)"
  else
    failed=1
    if [ "$status" -eq 99 ]; then
      echo "valgrind.sh: $name: memcheck found errors ($summary)" >&2
    else
      echo "valgrind.sh: $name: exit status $status" >&2
      tail -n 20 "$work/$run-output" >&2
    fi
    cat "$log" >&2
  fi
}

check "krv-tables build" "$tables_tool" build data/demo "$work/tables"
check "krv-group, JSON Lines of both modes" "$group" --tables "$work/tables" -o "$work/responses.jsonl" \
  examples/apc.jsonl examples/nac.jsonl
check "krv-group, APC CSV" "$group" --tables "$work/tables" --csv --mode APC -o "$work/apc-results.csv" \
  examples/apc.csv
check "krv-group, NAC CSV" "$group" --tables "$work/tables" --csv --mode NAC -o "$work/nac-results.csv" \
  examples/nac.csv
check "krv-group schema" "$group" schema --tables "$work/tables" --pretty -o "$work/schema.json"

if [ "$failed" -ne 0 ]; then
  echo "valgrind.sh: failed" >&2
  exit 1
fi
echo "valgrind.sh: $run runs clean"
