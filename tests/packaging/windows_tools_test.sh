#!/usr/bin/env bash
# Runs the Windows kit's krv-group.exe and krv-tables.exe under wine, from the
# unpacked kit as a Windows user would, against the Linux build's tools run
# the same way (same arguments, same relative paths): the same exit status
# and the same bytes on standard output and standard error. Then what only a
# Windows run shows: output files written twice and replaced, NUL as an
# output, a temporary left by a killed run removed, and table sets built
# into an existing folder.
#
# Usage: windows_tools_test.sh SOURCE_DIR BUILD_DIR VERSION
# Exits 77 (skipped) when wine cannot run here.
set -euo pipefail

source_dir=$1
build_dir=$2
version=$3
test_name=windows_tools_test
source "$source_dir/tests/support/script_test.sh"

name=ProcessorKRV_2021-$version-win32
zip=$build_dir/windows-kit/$name.zip
[ -f "$zip" ] || fail "$zip was not built"
linux_group=$build_dir/tools/krv-group/krv-group
linux_tables=$build_dir/tools/krv-tables/krv-tables
synth=$build_dir/tools/krv-synth/krv-synth
for tool in "$linux_group" "$linux_tables" "$synth"; do
  [ -x "$tool" ] || fail "$tool was not built"
done

/usr/bin/python3 -m zipfile -e "$zip" "$work"
kit=$work/$name

start_wine

# compare_runs WHAT STATUS TOOL ARGUMENTS... runs TOOL ARGUMENTS... in the
# kit's folder as TOOL.exe under wine and as the Linux TOOL, with standard
# input from the file $stdin_file (default: none), and fails unless both exit
# with STATUS and write the same bytes.
stdin_file=/dev/null
compare_runs() {
  local what=$1 expected=$2 tool=$3
  shift 3
  local status_windows=0 status_linux=0
  (cd "$kit" && wine "bin/$tool.exe" "$@") <"$stdin_file" >"$work/win.out" 2>"$work/win.err" ||
    status_windows=$?
  (cd "$kit" && "$build_dir/tools/$tool/$tool" "$@") <"$stdin_file" >"$work/linux.out" 2>"$work/linux.err" ||
    status_linux=$?
  [ "$status_windows" = "$status_linux" ] ||
    fail "$what: $tool.exe exits with $status_windows, the Linux $tool with $status_linux ($(head -3 "$work/win.err"))"
  [ "$status_linux" = "$expected" ] ||
    fail "$what: both exit with $status_linux, not $expected ($(head -3 "$work/linux.err"))"
  # The summary's time is the one line that may differ; krv-tables check
  # joins the file names to the folder with Windows' separator.
  sed -i '/^  elapsed  /d' "$work/win.err" "$work/linux.err"
  if [ "$tool" = krv-tables ]; then sed -i 's|\\|/|g' "$work/win.out" "$work/win.err"; fi
  for stream in out err; do
    if ! cmp -s "$work/win.$stream" "$work/linux.$stream"; then
      diff -u --label linux "$work/linux.$stream" --label windows "$work/win.$stream" | head -20 >&2
      fail "$what: $tool.exe writes other bytes to standard $stream than the Linux $tool"
    fi
  done
}

# What the tools print, on the demo set and the examples, and for the usual
# mistakes.
printf '%s\n' '{"Group":"NAC","Spell":' 'not json' >"$kit/broken.jsonl"
printf 'Id,Group,Diagnosis_1\nC1,NAC\n' >"$kit/short-row.csv"
compare_runs "krv-group --version" 0 krv-group --version
compare_runs "krv-tables --version" 0 krv-tables --version
compare_runs "krv-group --help" 0 krv-group --help
compare_runs "JSON Lines (APC)" 0 krv-group --tables demo-tables examples/apc.jsonl
compare_runs "JSON Lines (NAC) on two threads" 0 krv-group -j 2 --tables demo-tables examples/nac.jsonl
compare_runs "CSV (APC)" 0 krv-group --csv --mode APC --tables demo-tables examples/apc.csv
compare_runs "an explanation of a CSV spell" 0 krv-group explain --csv --mode APC --tables demo-tables --spell S1002 \
  examples/apc.csv
compare_runs "CSV (NAC) on three threads" 0 krv-group -q -j3 --csv --mode NAC --tables demo-tables examples/nac.csv
compare_runs "the schema" 0 krv-group schema --pretty --tables demo-tables
compare_runs "an explanation" 0 krv-group explain --tables demo-tables --case 2 examples/apc.jsonl
compare_runs "an explanation as JSON" 0 krv-group explain --json --why all --tables demo-tables --case 1 \
  examples/nac.jsonl
compare_runs "a comparison of a table set with itself" 0 krv-group compare --tables demo-tables --against demo-tables \
  examples/apc.jsonl
compare_runs "a comparison whose responses are over the threads' shares" 0 krv-group compare -j 2 \
  --response-memory 512 --tables demo-tables --against demo-tables examples/apc.jsonl
compare_runs "broken lines" 0 krv-group --tables demo-tables broken.jsonl
compare_runs "a short CSV row" 0 krv-group --csv --mode NAC --tables demo-tables short-row.csv
compare_runs "a missing table folder" 1 krv-group -q --tables missing-tables examples/apc.jsonl
compare_runs "a missing input" 2 krv-group -q --tables demo-tables examples/missing.jsonl
compare_runs "an input that is a folder" 2 krv-group -q --tables demo-tables examples
compare_runs "an unknown option" 2 krv-group --tables demo-tables --frobnicate examples/apc.jsonl
compare_runs "the summary as the output" 2 krv-group --tables demo-tables -o same.jsonl --summary ./same.jsonl \
  examples/apc.jsonl
compare_runs "an output that is a folder" 2 krv-group -q --tables demo-tables -o examples examples/apc.jsonl
compare_runs "krv-tables check" 0 krv-tables check demo-tables
compare_runs "krv-tables check of a missing folder" 2 krv-tables check missing-tables
stdin_file=$kit/examples/nac.jsonl
compare_runs "standard input" 0 krv-group -q --tables demo-tables -
stdin_file=/dev/null
for table in ValidationLists Lists RuleDefs TriggerAndRulesToHrg ServiceLineToNPoC ServiceLineToOutputCode; do
  compare_runs "krv-tables decrypt $table" 0 krv-tables decrypt "demo-tables/$table.csv.enc"
done

# The kit README's commands as a Windows user types them, with Windows'
# separators, against the Linux tools given the same paths with '/'.
# (The kit's README has Windows' CR LF line ends.)
tr -d '\r' <"$kit/README-Windows.txt" | grep -E '^  bin\\krv-(group|tables)\.exe (-|[a-z]+ )' \
  >"$work/readme-commands.txt"
[ "$(wc -l <"$work/readme-commands.txt")" -ge 3 ] || fail "README-Windows.txt shows no tool commands"
while read -r program arguments; do
  tool=$(basename "${program//\\//}" .exe)
  read -ra windows_words <<<"$arguments"
  read -ra linux_words <<<"${arguments//\\//}"
  (cd "$kit" && wine "bin/$tool.exe" "${windows_words[@]}") >"$work/win.out" 2>"$work/win.err" ||
    fail "README-Windows.txt: $program $arguments failed: $(head -3 "$work/win.err")"
  for output in "$kit"/*-results.csv; do [ -e "$output" ] && mv "$output" "$work/win-$(basename "$output")"; done
  (cd "$kit" && "$build_dir/tools/$tool/$tool" "${linux_words[@]}") >"$work/linux.out" 2>"$work/linux.err" ||
    fail "the Linux $tool failed on the README-Windows.txt command $arguments"
  # Where the output names an input, it names it as it was given.
  sed -i 's|\\|/|g' "$work/win.out"
  cmp -s "$work/win.out" "$work/linux.out" || fail "README-Windows.txt: $program $arguments prints other bytes"
  for output in "$kit"/*-results.csv; do
    [ -e "$output" ] || continue
    cmp "$output" "$work/win-$(basename "$output")" || fail "README-Windows.txt: $program $arguments wrote other bytes"
    rm "$output"
  done
done <"$work/readme-commands.txt"

"$linux_group" -q --tables "$kit/demo-tables" "$kit/examples/apc.jsonl" >"$work/expected.jsonl" 2>"$work/linux.err"
# A table folder given with Windows' trailing separator is used as given.
(cd "$kit" && wine bin/krv-group.exe -q --tables 'demo-tables\' examples/apc.jsonl) >"$work/win.out" 2>"$work/win.err" ||
  fail "krv-group.exe --tables 'demo-tables\' failed: $(head -3 "$work/win.err")"
cmp -s "$work/win.out" "$work/expected.jsonl" || fail "krv-group.exe --tables 'demo-tables\' answers otherwise"
status=0
(cd "$kit" && wine bin/krv-group.exe -q --tables 'missing\' examples/apc.jsonl) >"$work/win.out" 2>"$work/win.err" ||
  status=$?
[ "$status" = 1 ] && grep -qF 'cannot prepare the tables in "missing\":' "$work/win.err" ||
  fail "krv-group.exe --tables 'missing\' exits with $status: $(head -2 "$work/win.err")"

# A synthetic workload of both modes on a table set of realistic size, on
# four threads: the DLL and the tools' pipeline meet every kind of rule.
"$synth" tables "$kit/synth-tables" --seed 7 --scale 0.2 2>>"$work/synth.log"
"$synth" requests "$kit/synth-apc.jsonl" --mode APC --count 3000 --seed 7 --scale 0.2 2>>"$work/synth.log"
"$synth" requests "$kit/synth-nac.jsonl" --mode NAC --count 3000 --seed 7 --scale 0.2 2>>"$work/synth.log"
compare_runs "a synthetic APC workload" 0 krv-group -q -j4 --tables synth-tables synth-apc.jsonl
compare_runs "a synthetic NAC workload" 0 krv-group -q -j4 --tables synth-tables synth-nac.jsonl

# Output files: written through a temporary and renamed over the old file,
# so the second run replaces the first run's file; the summary file too.
# A temporary that a killed run left (its process is gone) is removed.
: >"$kit/.results.jsonl.krv-partial-99999"
for run in first second; do
  (cd "$kit" && wine bin/krv-group.exe --tables demo-tables examples/apc.jsonl -o results.jsonl \
    --summary summary.json) 2>"$work/win-output.err" ||
    { cat "$work/win-output.err" >&2; fail "krv-group.exe -o failed on the $run run"; }
  cmp "$work/expected.jsonl" "$kit/results.jsonl" || fail "krv-group.exe -o wrote other bytes on the $run run"
  grep -q '^{"CasesRead":12,' "$kit/summary.json" || fail "krv-group.exe --summary wrote $(head -c 200 "$kit/summary.json")"
done
[ ! -e "$kit/.results.jsonl.krv-partial-99999" ] || fail "krv-group.exe left a killed run's temporary"
if ls -a "$kit" | grep -q 'krv-partial'; then fail "krv-group.exe left a temporary: $(ls -a "$kit")"; fi
# Absolute Windows paths through a folder with a space, and the summary named
# as the results file in other case: refused, as one file.
mkdir "$kit/out dir"
kit_windows=$(winepath -w "$kit")
(cd "$kit" && wine bin/krv-group.exe -q --tables "$kit_windows\demo-tables" -o "$kit_windows\out dir\res.jsonl" \
  "$kit_windows\examples\apc.jsonl") 2>"$work/win.err" ||
  fail "krv-group.exe with absolute Windows paths failed: $(head -3 "$work/win.err")"
cmp "$work/expected.jsonl" "$kit/out dir/res.jsonl" || fail "krv-group.exe with absolute Windows paths wrote other bytes"
status=0
(cd "$kit" && wine bin/krv-group.exe -q --tables demo-tables -o 'out dir\res.jsonl' --summary 'OUT DIR/RES.JSONL' \
  examples/apc.jsonl) 2>"$work/win.err" || status=$?
[ "$status" = 2 ] && grep -qF -- '--summary "OUT DIR/RES.JSONL" names the file of the results' "$work/win.err" ||
  fail "krv-group.exe took the results file in other case for the summary (exit $status): $(head -2 "$work/win.err")"

# Windows' null device is written in place, never replaced.
(cd "$kit" && wine bin/krv-group.exe -q --tables demo-tables examples/apc.jsonl -o NUL) >"$work/nul.out" \
  2>"$work/nul.err" || fail "krv-group.exe -o NUL failed: $(cat "$work/nul.err")"
[ ! -s "$work/nul.out" ] || fail "krv-group.exe -o NUL wrote to standard output: $(head -c 200 "$work/nul.out")"
if ls -a "$kit" | grep -qi -e '^nul$' -e 'krv-partial'; then fail "krv-group.exe -o NUL made a file"; fi

# krv-tables.exe build: a new folder, then the same folder again, which now
# holds the set and a file of the user's, which stays. Both builds write the
# bytes the Linux build wrote.
cp -r "$source_dir/data/demo" "$kit/demo-sources"
for run in first second; do
  (cd "$kit" && wine bin/krv-tables.exe build demo-sources built-tables) >"$work/win-build.txt" 2>&1 ||
    { cat "$work/win-build.txt" >&2; fail "krv-tables.exe build failed on the $run run"; }
  for table in "$build_dir"/demo-tables/*.csv.enc; do
    cmp "$kit/built-tables/$(basename "$table")" "$table" ||
      fail "krv-tables.exe build wrote another $(basename "$table") on the $run run"
  done
  echo "mine" >"$kit/built-tables/notes.txt"
done
[ "$(cat "$kit/built-tables/notes.txt")" = mine ] || fail "krv-tables.exe build lost a file of the folder"
if ls -a "$kit" "$kit/built-tables" | grep -q 'krv-partial'; then fail "krv-tables.exe build left its stage"; fi
(cd "$kit" && wine bin/krv-tables.exe encrypt demo-sources/Lists.csv lists.enc) ||
  fail "krv-tables.exe encrypt failed"
cmp "$kit/lists.enc" "$build_dir/demo-tables/Lists.csv.enc" || fail "krv-tables.exe encrypt wrote other bytes"

echo "windows_tools_test: krv-group.exe and krv-tables.exe of $name answer as the Linux tools do"
