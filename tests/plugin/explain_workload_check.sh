#!/usr/bin/env bash
# Explains the whole benchmark workload (the one scripts/bench.sh generates:
# seed 1, scale 1, 100,000 APC spells and 100,000 NAC consultations) and
# checks every explanation against CS_Process with krv-explain-check.
#   explain_workload_check.sh KRV_SYNTH KRV_EXPLAIN_CHECK [COUNT]
# COUNT (default 100000) requests of each mode: sanitizer builds check a
# smaller share of the same workload.
set -euo pipefail
synth=$1 check=$2 count=${3:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-explain-workload.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$synth" tables "$work/tables" --seed 1 --scale 1 2>/dev/null
"$synth" requests "$work/apc.jsonl" --mode APC --count "$count" --seed 1 --scale 1 2>/dev/null
"$synth" requests "$work/nac.jsonl" --mode NAC --count "$count" --seed 1 --scale 1 2>/dev/null
"$check" "$work/tables" "$work/apc.jsonl" "$work/nac.jsonl"
