#!/usr/bin/env bash
# The main job on the bundled data: installs what is missing, builds, encrypts
# the demo tables and groups the example cases, printing the responses and
# the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
group=build/tools/krv-group/krv-group
tables=build/demo-tables
echo "== APC and NAC examples (JSON Lines) =="
"$group" --tables "$tables" examples/apc.jsonl examples/nac.jsonl
echo
echo "== APC examples (CSV) =="
"$group" --tables "$tables" --csv --mode APC examples/apc.csv
