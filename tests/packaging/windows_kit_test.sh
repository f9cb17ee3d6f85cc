#!/usr/bin/env bash
# Checks the Windows kit that the build made and uses it as a Windows user
# would: its files, stripped binaries with their debug files in the debug
# zip, the DLL's export table, the .def file and both import libraries; then,
# under wine, the kit's programs and the README's C host linked against each
# import library answer exactly as the Linux build does.
#
# Usage: windows_kit_test.sh SOURCE_DIR BUILD_DIR VERSION LINUX_TWIN_HOST
# Exits 77 (skipped) when wine cannot run here.
set -euo pipefail

source_dir=$1
build_dir=$2
version=$3
linux_twin=$4
test_name=windows_kit_test
source "$source_dir/tests/support/script_test.sh"

name=ProcessorKRV_2021-$version-win32
zip=$build_dir/windows-kit/$name.zip
debug_zip=$build_dir/windows-kit/$name-debug.zip
[ -f "$zip" ] || fail "$zip was not built"
[ -f "$debug_zip" ] || fail "$debug_zip was not built"
checks=$source_dir/tests/tools/windows/windows_checks.sh

# The kit holds exactly these files (the tests' own list, in order).
/usr/bin/python3 - "$zip" "$debug_zip" >"$work/listing.txt" <<'EOF'
import sys, zipfile
for path in sys.argv[1:]:
    for info in zipfile.ZipFile(path).infolist():
        print(info.filename)
EOF
sed "s/@NAME@/$name/" "$source_dir/tests/packaging/expected_windows_kit.txt" | grep -v '^#' |
  LC_ALL=C sort >"$work/expected-listing.txt"
LC_ALL=C sort "$work/listing.txt" >"$work/sorted-listing.txt"
diff -u --label expected "$work/expected-listing.txt" --label kit "$work/sorted-listing.txt" >&2 ||
  fail "the kit's files differ from tests/packaging/expected_windows_kit.txt"

/usr/bin/python3 -m zipfile -e "$zip" "$work"
/usr/bin/python3 -m zipfile -e "$debug_zip" "$work"
kit=$work/$name
debug=$work/$name-debug

# Stripped binaries, each linked to its debug file, which holds the debug
# information.
for binary in "$kit"/bin/*.dll "$kit"/bin/*.exe; do
  base=$(basename "$binary")
  sections=$(i686-w64-mingw32-objdump -h "$binary")
  if grep -qE '\.debug_' <<<"$sections"; then fail "$base in the kit is not stripped"; fi
  symbols=$(i686-w64-mingw32-objdump -t "$binary")
  if grep -q '^\[' <<<"$symbols"; then fail "$base in the kit keeps its symbol table"; fi
  grep -qF .gnu_debuglink <<<"$sections" || fail "$base has no link to its debug file"
  i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/link" "$binary" "$work/scratch"
  grep -qaF "$base.debug" "$work/link" || fail "$base links to '$(tr -d '\0' <"$work/link")', not $base.debug"
  debug_sections=$(i686-w64-mingw32-objdump -h "$debug/bin/$base.debug")
  grep -qF .debug_info <<<"$debug_sections" ||
    fail "the debug file of $base holds no debug information"
done

# The DLL's exports, the module-definition file and the import libraries.
bash "$checks" dll-exports i686-w64-mingw32-objdump "$kit/bin/ProcessorKRV_2021.dll" \
  "$source_dir/tests/tools/windows/expected_dll_exports.txt"
bash "$checks" imports i686-w64-mingw32-objdump "$kit/bin/ProcessorKRV_2021.dll" "$kit/bin/krv-win-host.exe" \
  "$kit/bin/krv-tables.exe"
# krv-group.exe loads the plug-in by name, from its own folder, and nothing
# else beyond Windows' own DLLs.
imported=$(i686-w64-mingw32-objdump -p "$kit/bin/krv-group.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u |
  tr '\n' ' ')
[ "$imported" = "KERNEL32.dll ProcessorKRV_2021.dll msvcrt.dll " ] || fail "krv-group.exe imports $imported"
[ "$(head -1 "$kit/lib/ProcessorKRV_2021.def")" = "LIBRARY ProcessorKRV_2021.dll" ] ||
  fail "the .def file does not name its DLL"
for library in libProcessorKRV_2021.dll.a ProcessorKRV_2021.lib; do
  i686-w64-mingw32-nm "$kit/lib/$library" >"$work/$library.symbols"
  # Nothing of the build machine's paths in what users link.
  if grep -F -e "${build_dir//\//_}" -e "$(basename "$build_dir")_windows" "$work/$library.symbols"; then
    fail "$library names the build's paths in the symbols above"
  fi
done
c_exports=$(grep -v -e '^#' -e '^_Z' -e '^[[:space:]]*$' "$source_dir/tests/tools/windows/expected_dll_exports.txt")
for export in $c_exports; do
  grep -qE "^[[:space:]]+$export @[0-9]+$" "$kit/lib/ProcessorKRV_2021.def" ||
    fail "the .def file lacks $export"
  for library in libProcessorKRV_2021.dll.a ProcessorKRV_2021.lib; do
    # cdecl C functions of 32-bit Windows carry one leading underscore.
    grep -qE "^[0-9a-f]+ I __imp__$export$" "$work/$library.symbols" ||
      fail "$library does not import $export as __imp__$export"
  done
done

# Under wine from here on.
start_wine
tables_windows=$(winepath -w "$kit/demo-tables/")

# The kit's host against the Linux build of the same host.
requests=$source_dir/tests/tools/windows/requests.jsonl
"$linux_twin" --library "$build_dir/src/libProcessorKRV_2021.so" process "$build_dir/demo-tables/" \
  "$requests" >"$work/linux-host.txt" || fail "the Linux host failed"
grep -qx 'CS_Prepare: true' "$work/linux-host.txt" || fail "the demo tables did not prepare on Linux"
wine "$kit/bin/krv-win-host.exe" process "$tables_windows" "$(winepath -w "$requests")" \
  >"$work/windows-host.txt" || fail "the kit's krv-win-host.exe failed under wine"
cmp "$work/windows-host.txt" "$work/linux-host.txt" ||
  fail "the kit's host and DLL answer differently from the Linux build"

# The README's C host, linked against each import library as the kit's
# README shows, beside the kit's DLL.
request='{"Group":"NAC","Spell":{"Id":"C1","Episodes":[{"Id":"E1","PROCODET":"XXX","Age":"45","SEX":"1","ATTENDED":"5","REFSOURC":"01","MAINSPEF":"320","TRETSPEF":"320","Diagnosis":["I210"],"Procedure":[]}]}}'
printf '%s\n' "$request" >"$work/request.jsonl"
"$build_dir/tools/krv-group/krv-group" -q --tables "$build_dir/demo-tables" "$work/request.jsonl" \
  >"$work/expected-host.txt"
/usr/bin/python3 "$source_dir/tests/install/readme_block.py" "$source_dir/README.md" \
  "A minimal host in C" c >"$work/host.c"
(
  cd "$kit"
  i686-w64-mingw32-gcc "$work/host.c" -Iinclude -Llib -lProcessorKRV_2021 -o bin/host-mingw.exe
  i686-w64-mingw32-gcc "$work/host.c" -Iinclude lib/ProcessorKRV_2021.lib -o bin/host-msvc-lib.exe
) || fail "the README's host does not link against the kit's import libraries"
for host in host-mingw host-msvc-lib; do
  wine "$kit/bin/$host.exe" "$tables_windows" >"$work/$host.raw" || fail "$host.exe failed under wine"
  # A Windows C program writes its text lines with CR LF.
  tr -d '\r' <"$work/$host.raw" >"$work/$host.txt"
  cmp "$work/$host.txt" "$work/expected-host.txt" ||
    fail "$host.exe printed $(cat "$work/$host.txt"), expected $(cat "$work/expected-host.txt")"
done

echo "windows_kit_test: $name checked and run under wine"
