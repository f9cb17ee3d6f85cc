#!/usr/bin/env bash
# Runs krv-platform-probe.exe under wine in an empty temporary folder: its
# checks of the tools' Windows platform layer, then a SIGINT raised while the
# termination signals are held, which must wait for the hold's end and then
# remove the tracked temporary and end the process as Ctrl-C does.
#   platform_probe_test.sh PROBE_EXE
# Exits 77 (skipped) when wine cannot run here.
set -uo pipefail
probe=$1
test_name=platform_probe_test
source "$(dirname "$0")/../../support/script_test.sh"
[ -f "$probe" ] || fail "$probe was not built"
start_wine
mkdir "$work/run"
cp "$probe" "$work/run/"
cd "$work/run" || exit 1
status=0

wine ./krv-platform-probe.exe checks >"$work/checks.txt" 2>&1
checks_status=$?
cat "$work/checks.txt"
if [ "$checks_status" -ne 0 ] || grep -q '^FAIL' "$work/checks.txt"; then
  echo "$test_name: the platform checks failed (exit $checks_status)" >&2
  status=1
fi

wine ./krv-platform-probe.exe hold >"$work/hold.txt" 2>&1
hold_status=$?
# The probe's standard output is in text mode: CR LF line ends.
held=$(tr -d '\r' <"$work/hold.txt")
if [ "$hold_status" -ne 3 ] || [ "$held" != held ] || [ -e held.tmp ]; then
  echo "$test_name: a held SIGINT: exit $hold_status (wanted 3), printed '$held' (wanted 'held')," \
    "temporary $( [ -e held.tmp ] && echo left || echo removed)" >&2
  status=1
else
  echo "ok a SIGINT raised in a hold ends the process at the hold's end and removes the temporary"
fi
exit $status
