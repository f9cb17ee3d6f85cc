#!/usr/bin/env bash
# Builds the Debian packages (processor-krv, python3-krv and their debug
# packages) from the build tree into a temporary folder and
# checks them: the control data and dependencies, the files, stripped binaries
# whose debug information is in the .ddeb, lintian, the table key kept out of
# everything but the binaries, and an install into a throw-away root made
# with dpkg --root, where the installed tools group the demo set as the
# build's do, followed by a removal that leaves nothing behind.
#
# Usage: deb_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail

source_dir=$1
build_dir=$2
version=$3
test_name=deb_test
source "$source_dir/tests/support/script_test.sh"

# The key is read here only to look for it; it is never printed.
key=$(sed -n 's/^KRV_TABLE_KEY:STRING=//p' "$build_dir/CMakeCache.txt")
[ ${#key} = 16 ] || fail "cannot read the build's table key setting from CMakeCache.txt"

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
grep -qF -- "$key" "$work/cpack.log" && fail "the package build's output contains the table key"

arch=$(dpkg --print-architecture)
deb=$work/out/processor-krv_${version}_${arch}.deb
ddeb=$work/out/processor-krv-dbgsym_${version}_${arch}.ddeb
pydeb=$work/out/python3-krv_${version}_${arch}.deb
pyddeb=$work/out/python3-krv-dbgsym_${version}_${arch}.ddeb
for package in "$deb" "$ddeb" "$pydeb" "$pyddeb"; do
  [ -f "$package" ] || fail "cpack did not write $(basename "$package"): $(ls "$work/out")"
done

# Control data: the version from the one definition, the dependencies that
# dpkg-shlibdeps found, an ldconfig trigger and no maintainer scripts.
field() { dpkg-deb --field "$1" "$2"; }
[ "$(field "$deb" Package)" = processor-krv ] || fail "the package is named $(field "$deb" Package)"
[ "$(field "$deb" Version)" = "$version" ] || fail "the package has version $(field "$deb" Version), not $version"
[ "$(field "$deb" Architecture)" = "$arch" ] || fail "the package is for $(field "$deb" Architecture)"
depends=$(field "$deb" Depends)
for dependency in libc6 libstdc++6 libgcc-s1; do
  tr ',' '\n' <<<"$depends" | sed 's/^ *//' | cut -d' ' -f1,2 | grep -qxF "$dependency (>=" ||
    fail "Depends ($depends) lacks a versioned $dependency"
done
[ "$(field "$ddeb" Depends)" = "processor-krv (= $version)" ] ||
  fail "the debug package depends on '$(field "$ddeb" Depends)'"
dpkg-deb --control "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script script"
done
[ "$(cat "$work/control/triggers")" = "activate-noawait ldconfig" ] ||
  fail "the package does not activate the ldconfig trigger"
grep -rqF -- "$key" "$work/control" && fail "the package's control data contain the table key"

# The files: what a user needs, under /usr only, and nothing from the build.
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents.txt"
for file in /usr/bin/krv-group /usr/bin/krv-tables /usr/bin/krv-serve /usr/lib/libProcessorKRV_2021.so \
    /usr/include/processor_krv.h /usr/lib/cmake/ProcessorKRV/ProcessorKRVConfig.cmake \
    /usr/lib/pkgconfig/processor-krv.pc /usr/share/doc/processor-krv/copyright \
    /usr/share/doc/processor-krv/changelog.gz /usr/share/doc/processor-krv/README.md \
    /usr/share/doc/processor-krv/docs/explain.schema.json /usr/share/doc/processor-krv/docs/images/krv-serve-workbench.png \
    /usr/share/man/man1/krv-group.1.gz /usr/share/man/man1/krv-tables.1.gz /usr/share/man/man1/krv-serve.1.gz \
    /usr/share/processor-krv/demo-tables/Lists.csv.enc /usr/share/processor-krv/examples/apc.jsonl; do
  grep -qxF "$file" "$work/contents.txt" || fail "the package lacks $file"
done
# The Python package is a component of its own that this package leaves out.
if grep -F /python3 "$work/contents.txt"; then fail "the package holds the Python files above"; fi
if grep -vE '^/($|usr/($|(bin|include|lib|share)/))' "$work/contents.txt"; then
  fail "the package holds the files above outside /usr/{bin,include,lib,share}"
fi

# The description names every tool the package holds.
description=$(dpkg-deb --field "$deb" Description)
for tool in krv-group krv-tables krv-serve; do
  grep -qF "$tool" <<<"$description" || fail "the package's description does not name $tool"
done

dpkg-deb --extract "$deb" "$work/root-files"
dpkg-deb --extract "$ddeb" "$work/debug-files"
zcat "$work/root-files/usr/share/doc/processor-krv/changelog.gz" | head -1 >"$work/changelog-top.txt"
grep -qF "processor-krv ($version)" "$work/changelog-top.txt" ||
  fail "the package's changelog does not begin with an entry for version $version"

# Stripped binaries, each with a debug file in the .ddeb found by build id.
for binary in usr/bin/krv-group usr/bin/krv-tables usr/bin/krv-serve usr/lib/libProcessorKRV_2021.so; do
  sections=$(readelf -S --wide "$work/root-files/$binary")
  if grep -qE '\.debug_info|\.symtab' <<<"$sections"; then
    fail "$binary in the package is not stripped"
  fi
  grep -qF .gnu_debuglink <<<"$sections" || fail "$binary has no link to its debug file"
  build_id=$(readelf -n "$work/root-files/$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  [ -n "$build_id" ] || fail "$binary has no build id"
  debug=$work/debug-files/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
  [ -f "$debug" ] || fail "the debug package lacks the debug file of $binary ($build_id)"
  debug_sections=$(readelf -S --wide "$debug")
  grep -qF .debug_info <<<"$debug_sections" || fail "the debug file of $binary holds no debug information"
done

# The Python package: Debian's conventions for a python3-* package with a
# native extension, beside the library's package it loads.
[ "$(field "$pydeb" Package)" = python3-krv ] || fail "the Python package is named $(field "$pydeb" Package)"
[ "$(field "$pydeb" Version)" = "$version" ] || fail "the Python package has version $(field "$pydeb" Version)"
[ "$(field "$pydeb" Architecture)" = "$arch" ] || fail "the Python package is for $(field "$pydeb" Architecture)"
[ "$(field "$pydeb" Section)" = python ] || fail "the Python package is in section $(field "$pydeb" Section)"
pydepends=$(field "$pydeb" Depends)
for dependency in "processor-krv (= $version)" python3 libc6 libstdc++6; do
  tr ',' '\n' <<<"$pydepends" | sed 's/^ *//; s/ *$//' | grep -qE "^$(sed 's/[().+]/\\&/g' <<<"$dependency")( |$)" ||
    fail "the Python package's Depends ($pydepends) lacks $dependency"
done
[ "$(field "$pydeb" Recommends)" = python3-pandas ] ||
  fail "the Python package recommends '$(field "$pydeb" Recommends)', not python3-pandas"
[ "$(field "$pyddeb" Depends)" = "python3-krv (= $version)" ] ||
  fail "the Python debug package depends on '$(field "$pyddeb" Depends)'"
dpkg-deb --contents "$pydeb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/py-contents.txt"
for file in /usr/lib/python3/dist-packages/krv/__init__.py /usr/lib/python3/dist-packages/krv/compare.py \
    /usr/share/doc/python3-krv/copyright /usr/share/doc/python3-krv/changelog.gz; do
  grep -qxF "$file" "$work/py-contents.txt" || fail "the Python package lacks $file"
done
grep -qE '^/usr/lib/python3/dist-packages/krv/_native\.cpython-[0-9]+-.*\.so$' "$work/py-contents.txt" ||
  fail "the Python package lacks the native extension"
if grep -vE '^/($|usr/($|lib/($|python3/($|dist-packages/($|krv/)))|share/($|doc/($|python3-krv/))))' \
    "$work/py-contents.txt"; then
  fail "the Python package holds the files above outside its module and documentation folders"
fi
if grep -E '__pycache__|\.pyc$|libProcessorKRV' "$work/py-contents.txt"; then
  fail "the Python package holds the files above (byte code, or the library that processor-krv holds)"
fi
dpkg-deb --control "$pydeb" "$work/py-control"
for script in preinst postrm triggers; do
  [ ! -e "$work/py-control/$script" ] || fail "the Python package has a $script file"
done
grep -qF "py3compile -p python3-krv" "$work/py-control/postinst" || fail "the Python package's postinst does not byte-compile it"
grep -qF "py3clean -p python3-krv" "$work/py-control/prerm" || fail "the Python package's prerm does not clean its byte code"
grep -rqF -- "$key" "$work/py-control" && fail "the Python package's control data contain the table key"

# lintian: no errors or warnings (the overrides say why the rest apply not).
lintian --fail-on error,warning "$deb" "$ddeb" "$pydeb" "$pyddeb" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt" >&2; fail "lintian found errors or warnings"; }

# An install into a throw-away root; the dependencies (the C and C++
# runtimes) are this machine's, which the run path-relative programs use.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/log"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log="$work/dpkg.log" --force-depends "$@"; }
dpkg_root --install "$deb" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log" >&2; fail "dpkg --root --install failed"; }
"$root/usr/bin/krv-group" --version >"$work/version.txt" || fail "the installed krv-group --version failed"
grep -qF "krv-group $version" "$work/version.txt" ||
  fail "the installed krv-group says '$(cat "$work/version.txt")'"
"$root/usr/bin/krv-tables" --version | grep -qxF "krv-tables $version" ||
  fail "the installed krv-tables does not say version $version"
"$root/usr/bin/krv-serve" --version >"$work/serve-version.txt" || fail "the installed krv-serve --version failed"
grep -qF "krv-serve $version" "$work/serve-version.txt" ||
  fail "the installed krv-serve says '$(cat "$work/serve-version.txt")'"
for example in apc.jsonl nac.jsonl; do
  "$root/usr/bin/krv-group" -q --tables "$root/usr/share/processor-krv/demo-tables" \
    "$root/usr/share/processor-krv/examples/$example" >"$work/installed-$example" ||
    fail "the installed krv-group failed on $example"
  "$build_dir/tools/krv-group/krv-group" -q --tables "$build_dir/demo-tables" \
    "$source_dir/examples/$example" >"$work/build-$example" || fail "the build's krv-group failed on $example"
  cmp "$work/installed-$example" "$work/build-$example" ||
    fail "the installed package groups $example differently from the build"
done
"$root/usr/bin/krv-group" -q --csv --mode APC --tables "$root/usr/share/processor-krv/demo-tables" \
  "$root/usr/share/processor-krv/examples/apc.csv" >"$work/installed-apc.csv" ||
  fail "the installed krv-group failed on apc.csv"
[ "$(wc -l <"$work/installed-apc.csv")" -gt 1 ] || fail "the installed krv-group wrote no CSV rows"

# The Python package's files in the same root (unpacked: its maintainer scripts
# need a python3 in the root, which the debootstrap test has): this machine's
# python3 finds it under /usr/lib/python3/dist-packages, and it finds the
# library in /usr/lib.
dpkg-deb --extract "$pydeb" "$root"
(cd "$work" && env -u KRV_LIBRARY -u KRV_BUILD_DIR PYTHONPATH="$root/usr/lib/python3/dist-packages" \
  /usr/bin/python3 - "$root" <<'PYTHON'
import sys
import krv
root = sys.argv[1]
assert krv.__file__.startswith(root), krv.__file__
assert krv.native_available(), "the installed package has no native extension"
grouper = krv.Grouper(f"{root}/usr/share/processor-krv/demo-tables")
assert str(grouper.library) == f"{root}/usr/lib/libProcessorKRV_2021.so", grouper.library
results = krv.group_frame(krv.read_csv(f"{root}/usr/share/processor-krv/examples/apc.csv"), "APC",
                          grouper=grouper, native=True)
assert len(results) > 0 and results["Success"].any(), results
print("python3-krv:", len(results), "rows grouped with the native path")
PYTHON
) >"$work/python.txt" 2>&1 || { cat "$work/python.txt" >&2; fail "the installed Python package failed"; }
dpkg-deb --contents "$pydeb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' |
  while IFS= read -r file; do rm -f "$root$file"; done
rm -rf "$root/usr/lib/python3" "$root/usr/share/doc/python3-krv"

dpkg_root --remove processor-krv >"$work/dpkg-remove.log" 2>&1 ||
  { cat "$work/dpkg-remove.log" >&2; fail "dpkg --root --remove failed"; }
left=$(find "$root/usr" -not -type d 2>/dev/null || true)
[ -z "$left" ] || fail "removing the package left files behind: $left"

echo "deb_test: processor-krv and python3-krv $version packaged, checked, installed, run and removed"
