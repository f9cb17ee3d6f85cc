#!/usr/bin/env bash
# The main job on the bundled data: installs what building the library and
# the tools needs (and nothing the tests need), builds only the plug-in,
# krv-group and the encrypted demo tables, and groups the example cases,
# printing the responses and the summary.
#
# It builds in build-demo/, a folder of its own, so that it neither waits for
# nor disturbs the full build of the test command in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --release
build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKRV_BUILD_TESTS=OFF -DKRV_BUILD_BENCHMARKS=OFF -DKRV_BUILD_WINDOWS=OFF -DKRV_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" --target krv-group demo_tables
group=$build/tools/krv-group/krv-group
tables=$build/demo-tables
echo "== APC and NAC examples (JSON Lines) =="
"$group" --tables "$tables" examples/apc.jsonl examples/nac.jsonl
echo
echo "== APC examples (CSV) =="
"$group" --tables "$tables" --csv --mode APC examples/apc.csv
