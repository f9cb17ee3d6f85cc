#!/usr/bin/env bash
# Runs krv-platform-probe.exe under wine in an empty temporary folder: its
# checks of the tools' Windows platform layer, then a SIGINT raised while the
# termination signals are held, which must wait for the hold's end and then
# remove the tracked temporary and end the process as Ctrl-C does.
#   platform_probe_test.sh PROBE_EXE
# Exits 77 (skipped) when wine cannot run here.
set -uo pipefail
probe=$1
[ -f "$probe" ] || { echo "FAIL: $probe was not built" >&2; exit 1; }
command -v wine >/dev/null || { echo "SKIPPED: wine is not installed" >&2; exit 77; }
work=$(mktemp -d) || exit 1
export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
mkdir "$WINEPREFIX" "$work/run"
if ! timeout 240 wineboot -i >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  echo "SKIPPED: wine cannot start here" >&2
  exit 77
fi
cp "$probe" "$work/run/"
cd "$work/run" || exit 1
status=0

wine ./krv-platform-probe.exe checks >"$work/checks.txt" 2>&1
checks_status=$?
cat "$work/checks.txt"
if [ "$checks_status" -ne 0 ] || grep -q '^FAIL' "$work/checks.txt"; then
  echo "FAIL: the platform checks (exit $checks_status)" >&2
  status=1
fi

wine ./krv-platform-probe.exe hold >"$work/hold.txt" 2>&1
hold_status=$?
# The probe's standard output is in text mode: CR LF line ends.
held=$(tr -d '\r' <"$work/hold.txt")
if [ "$hold_status" -ne 3 ] || [ "$held" != held ] || [ -e held.tmp ]; then
  echo "FAIL: a held SIGINT: exit $hold_status (wanted 3), printed '$held' (wanted 'held')," \
    "temporary $( [ -e held.tmp ] && echo left || echo removed)" >&2
  status=1
else
  echo "ok a SIGINT raised in a hold ends the process at the hold's end and removes the temporary"
fi
exit $status
