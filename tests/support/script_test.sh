# The common start of the tests written in bash (install, packages, the
# Windows kit), sourced after setting test_name. It gives:
#   fail MESSAGE   prints "test_name: MESSAGE" and exits 1
#   skip MESSAGE   prints "test_name: skipped: MESSAGE" and exits 77, the
#                  tests' SKIP_RETURN_CODE
#   $work          a fresh temporary folder, removed when the script exits
#                  (never while something is mounted below it, which would
#                  make the removal reach the machine's own files)
#   start_wine     a fresh wine prefix in $work, started, for WINE programs;
#                  skips the test when wine is missing or cannot start. Its
#                  server is stopped at exit.

fail() {
  echo "$test_name: $*" >&2
  exit 1
}
skip() {
  echo "$test_name: skipped: $*" >&2
  exit 77
}

work=$(mktemp -d)
cleanup_work() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >"$work/wineserver.log" 2>&1 || true; fi
  if findmnt -rn -o TARGET | grep -qF "$work/"; then
    echo "$test_name: something is mounted below $work; not removing it" >&2
    return
  fi
  rm -rf "$work"
}
trap cleanup_work EXIT

start_wine() {
  command -v wine >/dev/null || skip "wine is not installed (Debian: wine, wine32:i386)"
  export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir "$WINEPREFIX"
  if ! timeout 240 wineboot -i >"$work/wineboot.log" 2>&1; then
    cat "$work/wineboot.log" >&2
    skip "wine cannot start here: 'wineboot -i' failed in a fresh prefix"
  fi
}
