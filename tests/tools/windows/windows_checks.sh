#!/bin/bash
# Checks of the two builds of the plug-in, run by ctest:
#
#   windows_checks.sh dll-exports OBJDUMP DLL EXPECTED
#       The DLL is 32-bit (pei-i386) and its export table holds exactly the
#       names of EXPECTED.
#   windows_checks.sh so-exports NM SO EXPECTED
#       The shared library's defined dynamic symbols are exactly EXPECTED.
#   windows_checks.sh imports OBJDUMP FILE...
#       Every FILE imports only Windows system DLLs, so that it runs with no
#       mingw runtime DLLs beside it.
#   windows_checks.sh cross-includes COMPILE_COMMANDS
#       No compile command of the cross build names the build machine's
#       /usr/include: mingw sees only its own headers and our staging tree.
#   windows_checks.sh wine WIN_HOST LINUX_HOST SO TABLE_WRITER REQUESTS
#       The Windows host runs the DLL under wine on a fixture table set and
#       REQUESTS, and prints exactly the bytes that the same host built for
#       Linux prints with SO; likewise for the schema and for a table
#       directory that does not exist (and for one given without its final
#       separator, which the message hints at), for the explanations of REQUESTS, and
#       for REQUESTS compared between the fixture set and one with a changed
#       rule. A table file that is a FIFO is refused at once on both (never
#       waited on), and the tables are reloaded by turns while four threads
#       process, on both.
#   windows_checks.sh wine-workload WIN_HOST LINUX_HOST SO SYNTH
#       The same comparison on table sets and requests that krv-synth (SYNTH)
#       generates, of both rule shapes, so that the rule engine of the DLL
#       meets every kind of rule that the workload holds.
#   windows_checks.sh skip MESSAGE
#       Reports MESSAGE and exits with the skip status.
#
# Exit status: 0 passed, 1 failed, 77 skipped (ctest SKIP_RETURN_CODE).

set -u
readonly SKIP=77

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIPPED: $*" >&2
  exit "$SKIP"
}

require_file() {
  [[ -f "$1" ]] || fail "$1 does not exist (was the krv_windows target built?)"
}

# The names of a list file: one per line, '#' comments and blank lines left out.
expected_names() {
  grep -v -e '^#' -e '^[[:space:]]*$' "$1" | LC_ALL=C sort
}

# Compares two sorted name lists and names every difference.
compare_names() {
  local what=$1 actual=$2 expected=$3
  if [[ "$actual" != "$expected" ]]; then
    echo "$what differs from the expected list" >&2
    echo "  missing: $(LC_ALL=C comm -13 <(echo "$actual") <(echo "$expected") | tr '\n' ' ')" >&2
    echo "  unexpected: $(LC_ALL=C comm -23 <(echo "$actual") <(echo "$expected") | tr '\n' ' ')" >&2
    exit 1
  fi
  echo "$what: $(echo "$actual" | wc -l) names as expected"
}

dll_exports() {
  local objdump=$1 dll=$2 expected=$3
  require_file "$dll"
  local headers
  headers=$("$objdump" -p "$dll") || fail "$objdump -p $dll failed"
  grep -q 'file format pei-i386' <<<"$headers" || fail "$dll is not a 32-bit (pei-i386) DLL"
  # The names follow the "[Ordinal/Name Pointer] Table" heading, one
  # "[ n] name" line each, up to the next blank line.
  local actual
  actual=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
                names && /^[[:space:]]*$/ { names = 0 }
                names { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }' \
             <<<"$headers" | LC_ALL=C sort)
  [[ -n "$actual" ]] || fail "$dll has no export name table"
  compare_names "exports of $(basename "$dll")" "$actual" "$(expected_names "$expected")"
}

so_exports() {
  local nm=$1 so=$2 expected=$3
  require_file "$so"
  local symbols
  symbols=$("$nm" -D --defined-only "$so") || fail "$nm -D $so failed"
  compare_names "dynamic symbols of $(basename "$so")" \
    "$(awk 'NF >= 3 { print $3 }' <<<"$symbols" | LC_ALL=C sort)" "$(expected_names "$expected")"
}

cross_includes() {
  local commands=$1
  require_file "$commands"
  grep -q '"command"' "$commands" || fail "$commands holds no compile command"
  if grep -n '/usr/include' "$commands" >&2; then
    fail "the cross build compiles with the build machine's /usr/include"
  fi
  echo "compile commands of the cross build: no /usr/include"
}

# The DLLs every Windows installation has. Anything else (libgcc_s_*.dll,
# libstdc++-6.dll, libwinpthread-1.dll) would have to be shipped beside ours.
readonly SYSTEM_DLLS=" advapi32.dll bcrypt.dll gdi32.dll kernel32.dll msvcrt.dll ntdll.dll
  ole32.dll oleaut32.dll shell32.dll user32.dll ws2_32.dll "

imports() {
  local objdump=$1
  shift
  local file status=0
  for file in "$@"; do
    require_file "$file"
    local names
    names=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u) ||
      fail "$objdump -p $file failed"
    [[ -n "$names" ]] || fail "$file imports no DLL at all, which cannot be right"
    local name
    while read -r name; do
      if [[ "$SYSTEM_DLLS" != *" ${name,,} "* ]]; then
        echo "$(basename "$file") imports $name, which is not a Windows system DLL" >&2
        status=1
      fi
    done <<<"$names"
    echo "imports of $(basename "$file"): $(echo "$names" | tr '\n' ' ')"
  done
  [[ $status -eq 0 ]] || fail "a file needs DLLs that Windows does not provide"
}

# Byte-for-byte comparison of two output files; shows the difference.
compare_outputs() {
  local what=$1 windows=$2 linux=$3
  if ! cmp -s "$windows" "$linux"; then
    echo "$what: the DLL under wine and the Linux library answer differently" >&2
    diff -u --label linux "$linux" --label windows "$windows" | head -60 >&2
    exit 1
  fi
  echo "$what: $(wc -c <"$linux") bytes identical"
}

# A throw-away wine prefix in a temporary folder $work, removed on exit; a
# skip when wine cannot start here.
start_wine() {
  command -v wine >/dev/null || skip "wine is not installed (Debian: wine, wine32:i386)"
  command -v winepath >/dev/null || skip "winepath is not installed (Debian: wine)"
  # Global, so that the exit trap still sees it.
  work=$(mktemp -d) || fail "cannot create a temporary directory"
  # A throw-away prefix, no display, no debug chatter, and no offer to install
  # Mono or Gecko (which would wait for a dialog nobody answers).
  export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir "$WINEPREFIX" || fail "cannot create $WINEPREFIX"
  trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT

  # Creating a prefix takes a while; a wine that cannot start at all in this
  # environment is reported as a skip with its own words, not as a failure of
  # the plug-in.
  if ! timeout 240 wineboot -i >"$work/wineboot.log" 2>&1; then
    cat "$work/wineboot.log" >&2
    skip "wine cannot start here: 'wineboot -i' failed in a fresh prefix"
  fi
}

wine_host() {
  local win_host=$1 linux_host=$2 so=$3 table_writer=$4 requests=$5
  require_file "$win_host"
  require_file "$(dirname "$win_host")/ProcessorKRV_2021.dll"
  require_file "$so"
  start_wine

  mkdir "$work/tables" || fail "cannot create $work/tables"
  "$table_writer" "$work/tables" || fail "cannot write the fixture tables"
  local tables_windows requests_windows missing_windows
  tables_windows=$(winepath -w "$work/tables/") || fail "winepath failed"
  missing_windows=$(winepath -w "$work/missing/") || fail "winepath failed"
  requests_windows=$(winepath -w "$requests") || fail "winepath failed"

  local status
  "$linux_host" --library "$so" process "$work/tables/" "$requests" >"$work/linux.out"
  status=$?
  [[ $status -eq 0 ]] || fail "the Linux host failed on the requests (status $status)"
  wine "$win_host" process "$tables_windows" "$requests_windows" >"$work/windows.out"
  status=$?
  [[ $status -eq 0 ]] || fail "the Windows host failed under wine on the requests (status $status)"
  grep -qx 'CS_Prepare: true' "$work/linux.out" || fail "the fixture tables did not prepare"
  compare_outputs "requests" "$work/windows.out" "$work/linux.out"

  "$linux_host" --library "$so" explain "$work/tables/" "$requests" >"$work/linux-explain.out" ||
    fail "the Linux host failed to explain the requests"
  wine "$win_host" explain "$tables_windows" "$requests_windows" >"$work/windows-explain.out" ||
    fail "the Windows host failed under wine to explain the requests"
  grep -q '"Explained":true' "$work/linux-explain.out" || fail "no request was explained"
  compare_outputs "explanations" "$work/windows-explain.out" "$work/linux-explain.out"

  # Two table sets that differ by one rule: the same requests move on both.
  local changed_windows
  mkdir "$work/changed" || fail "cannot create $work/changed"
  "$table_writer" --one-rule-changed "$work/changed" || fail "cannot write the changed fixture tables"
  changed_windows=$(winepath -w "$work/changed/") || fail "winepath failed"
  "$linux_host" --library "$so" compare "$work/tables/" "$work/changed/" "$requests" >"$work/linux-compare.out" ||
    fail "the Linux host failed to compare the table sets"
  wine "$win_host" compare "$tables_windows" "$changed_windows" "$requests_windows" >"$work/windows-compare.out" ||
    fail "the Windows host failed under wine to compare the table sets"
  grep -q '^request [0-9]* differs$' "$work/linux-compare.out" || fail "no request moved between the table sets"
  compare_outputs "comparison" "$work/windows-compare.out" "$work/linux-compare.out"

  "$linux_host" --library "$so" schema "$work/tables/" >"$work/linux-schema.out" ||
    fail "the Linux host failed on the schema"
  wine "$win_host" schema "$tables_windows" >"$work/windows-schema.out" ||
    fail "the Windows host failed under wine on the schema"
  compare_outputs "schema" "$work/windows-schema.out" "$work/linux-schema.out"

  # A directory that does not exist: the preparation fails on both, with a
  # message that names the files under each platform's own path, and every
  # request is answered as by an unprepared plug-in.
  "$linux_host" --library "$so" process "$work/missing/" "$requests" >"$work/linux-missing.out" ||
    fail "the Linux host failed with a missing table directory"
  wine "$win_host" process "$missing_windows" "$requests_windows" >"$work/windows-missing.raw" ||
    fail "the Windows host failed under wine with a missing table directory"
  grep -qx 'CS_Prepare: false' "$work/linux-missing.out" ||
    fail "a missing table directory prepared"
  grep -qF "$missing_windows" "$work/windows-missing.raw" ||
    fail "the prepare message under wine does not name the missing directory $missing_windows"
  local text
  text=$(<"$work/windows-missing.raw")
  printf '%s\n' "${text//"$missing_windows"/"$work/missing/"}" >"$work/windows-missing.out"
  text=$(<"$work/linux-missing.out")
  printf '%s\n' "$text" >"$work/linux-missing.cut"
  compare_outputs "missing tables" "$work/windows-missing.out" "$work/linux-missing.cut"

  # The directory without its final separator: each file name is appended
  # to it as given, so the load fails, and the message's last line says that
  # the files are there with the platform's separator, a backslash under Windows.
  local bare_windows=${tables_windows%\\}
  [[ "$bare_windows" != "$tables_windows" ]] || fail "winepath gave no final separator: $tables_windows"
  "$linux_host" --library "$so" process "$work/tables" "$requests" >"$work/linux-bare.out" ||
    fail "the Linux host failed with a table directory without its separator"
  wine "$win_host" process "$bare_windows" "$requests_windows" >"$work/windows-bare.out" ||
    fail "the Windows host failed under wine with a table directory without its separator"
  local hint output
  for output in "$work/linux-bare.out" "$work/windows-bare.out"; do
    grep -qx 'CS_Prepare: false' "$output" || fail "a table directory without its separator prepared ($output)"
  done
  hint="error: the table directory \"$work/tables\" does not end in a path separator, and the table files are in it: give \"$work/tables/\""
  grep -qxF "  $hint" "$work/linux-bare.out" || fail "no separator hint on Linux: $(cat "$work/linux-bare.out")"
  hint="error: the table directory \"$bare_windows\" does not end in a path separator, and the table files are in it: give \"$tables_windows\""
  grep -qF "  $hint" "$work/windows-bare.out" || fail "no separator hint under wine: $(cat "$work/windows-bare.out")"

  # A table file that is a FIFO: opening it must not wait for a writer. The
  # reason is each platform's own ("a FIFO", "a pipe or FIFO"), so the message
  # lines are compared only for naming the file as not a regular file.
  mkdir "$work/fifo" || fail "cannot create $work/fifo"
  "$table_writer" "$work/fifo" || fail "cannot write the fixture tables"
  rm -f "$work/fifo/Lists.csv.enc"
  mkfifo "$work/fifo/Lists.csv.enc" || fail "cannot make a FIFO in $work/fifo"
  local fifo_windows
  fifo_windows=$(winepath -w "$work/fifo/") || fail "winepath failed"
  timeout 60 "$linux_host" --library "$so" process "$work/fifo/" "$requests" >"$work/linux-fifo.out" ||
    fail "the Linux host failed or waited on a FIFO table file (status $?)"
  timeout 120 wine "$win_host" process "$fifo_windows" "$requests_windows" >"$work/windows-fifo.out" ||
    fail "the Windows host failed or waited under wine on a FIFO table file (status $?)"
  local output
  for output in "$work/linux-fifo.out" "$work/windows-fifo.out"; do
    grep -qx 'CS_Prepare: false' "$output" || fail "a FIFO table file prepared ($output)"
    grep -q 'cannot open table file "Lists.csv.enc" at .*: not a regular file' "$output" ||
      fail "the message does not say that the FIFO is not a regular file ($output)"
  done
  grep -v '^  ' "$work/linux-fifo.out" >"$work/linux-fifo.cut"
  grep -v '^  ' "$work/windows-fifo.out" >"$work/windows-fifo.cut"
  compare_outputs "FIFO table file" "$work/windows-fifo.cut" "$work/linux-fifo.cut"

  # Reloads beside processing threads: the good set and the one with the FIFO
  # (a failing load), by turns.
  timeout 120 "$linux_host" --library "$so" reload "$work/tables/" "$work/fifo/" "$requests" \
    >"$work/linux-reload.out" || fail "reloading while processing failed on Linux (status $?)"
  timeout 240 wine "$win_host" reload "$tables_windows" "$fifo_windows" "$requests_windows" \
    >"$work/windows-reload.out" || fail "reloading while processing failed under wine (status $?)"
  compare_outputs "reload while processing" "$work/windows-reload.out" "$work/linux-reload.out"
}

wine_workload() {
  local win_host=$1 linux_host=$2 so=$3 synth=$4
  require_file "$win_host"
  require_file "$(dirname "$win_host")/ProcessorKRV_2021.dll"
  require_file "$so"
  require_file "$synth"
  start_wine
  local shape seed=3 status
  for shape in standard broad; do
    local set=$work/$shape
    mkdir "$set" || fail "cannot create $set"
    "$synth" tables "$set/tables" --seed $seed --scale 0.2 --shape $shape 2>/dev/null ||
      fail "krv-synth could not write the $shape tables"
    "$synth" requests "$set/apc.jsonl" --mode APC --count 3000 --seed $seed --scale 0.2 --shape $shape 2>/dev/null &&
      "$synth" requests "$set/nac.jsonl" --mode NAC --count 3000 --seed $seed --scale 0.2 --shape $shape 2>/dev/null ||
      fail "krv-synth could not write the $shape requests"
    cat "$set/apc.jsonl" "$set/nac.jsonl" >"$set/requests.jsonl"
    "$linux_host" --library "$so" process "$set/tables/" "$set/requests.jsonl" >"$set/linux.out"
    status=$?
    [[ $status -eq 0 ]] || fail "the Linux host failed on the $shape workload (status $status)"
    grep -qx 'CS_Prepare: true' "$set/linux.out" || fail "the $shape tables did not prepare"
    wine "$win_host" process "$(winepath -w "$set/tables/")" "$(winepath -w "$set/requests.jsonl")" >"$set/windows.out"
    status=$?
    [[ $status -eq 0 ]] || fail "the Windows host failed under wine on the $shape workload (status $status)"
    compare_outputs "the $shape workload" "$set/windows.out" "$set/linux.out"
  done
}

[[ $# -ge 1 ]] || fail "usage: $0 dll-exports|so-exports|cross-includes|imports|wine|wine-workload|skip ARGS..."
command=$1
shift
case "$command" in
  dll-exports) [[ $# -eq 3 ]] || fail "dll-exports OBJDUMP DLL EXPECTED"; dll_exports "$@" ;;
  so-exports) [[ $# -eq 3 ]] || fail "so-exports NM SO EXPECTED"; so_exports "$@" ;;
  cross-includes) [[ $# -eq 1 ]] || fail "cross-includes COMPILE_COMMANDS"; cross_includes "$@" ;;
  imports) [[ $# -ge 2 ]] || fail "imports OBJDUMP FILE..."; imports "$@" ;;
  wine) [[ $# -eq 5 ]] || fail "wine WIN_HOST LINUX_HOST SO TABLE_WRITER REQUESTS"; wine_host "$@" ;;
  wine-workload) [[ $# -eq 4 ]] || fail "wine-workload WIN_HOST LINUX_HOST SO SYNTH"; wine_workload "$@" ;;
  skip) skip "$*" ;;
  *) fail "unknown check $command" ;;
esac
