#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the installed tree, and
# uses it from outside the source tree as a developer would from the README:
# the installed tools group the demo set, the README's C host is built with
# the README's CMake project and with pkg-config and run, and copies of
# krv-group placed next to the library find it there.
#
# Usage: install_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail

source_dir=$1
build_dir=$2
version=$3
test_name=install_test
source "$source_dir/tests/support/script_test.sh"

# The README's request, grouped by the installed krv-group, is what both
# builds of the README's host must print.
request='{"Group":"NAC","Spell":{"Id":"C1","Episodes":[{"Id":"E1","PROCODET":"XXX","Age":"45","SEX":"1","ATTENDED":"5","REFSOURC":"01","MAINSPEF":"320","TRETSPEF":"320","Diagnosis":["I210"],"Procedure":[]}]}}'

cmake --install "$build_dir" --prefix "$work/staged" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

for file in bin/krv-group bin/krv-tables bin/krv-serve lib/libProcessorKRV_2021.so include/processor_krv.h \
    lib/cmake/ProcessorKRV/ProcessorKRVConfig.cmake \
    lib/cmake/ProcessorKRV/ProcessorKRVConfigVersion.cmake \
    lib/cmake/ProcessorKRV/ProcessorKRVTargets.cmake lib/pkgconfig/processor-krv.pc \
    share/processor-krv/demo-tables/Lists.csv.enc share/processor-krv/examples/apc.jsonl \
    share/doc/processor-krv/README.md share/doc/processor-krv/docs/tables.md \
    share/doc/processor-krv/docs/explain.schema.json share/doc/processor-krv/docs/images/krv-serve-workbench.png; do
  [ -f "$work/staged/$file" ] || fail "the installed tree lacks $file"
done
# Every document the installed README links to is installed beside it.
grep -o '](docs/[^)#]*' "$work/staged/share/doc/processor-krv/README.md" | cut -c3- | sort -u >"$work/readme-links.txt"
[ -s "$work/readme-links.txt" ] || fail "found no links into docs/ in the installed README"
while read -r link; do
  [ -f "$work/staged/share/doc/processor-krv/$link" ] || fail "the installed README links to $link, which is not installed"
done <"$work/readme-links.txt"
[ "$(ls "$work/staged/share/processor-krv/demo-tables" | wc -l)" = 6 ] ||
  fail "the installed demo set does not hold the six table files"

# No installed file may point back into the build or the source tree: the
# run paths are relative to the programs, the package files to themselves.
for binary in bin/krv-group bin/krv-serve bin/krv-tables lib/libProcessorKRV_2021.so; do
  runpath=$(readelf -d "$work/staged/$binary" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  case $binary in
    bin/krv-group | bin/krv-serve)
      [ "$runpath" = '$ORIGIN:$ORIGIN/../lib' ] ||
        fail "$binary has the run path '$runpath', expected '\$ORIGIN:\$ORIGIN/../lib'" ;;
    *)
      [ -z "$runpath" ] || [ "${runpath#\$ORIGIN}" != "$runpath" ] ||
        fail "$binary has the run path '$runpath'" ;;
  esac
done
if grep -rlF -e "$build_dir" -e "$source_dir" -e "$work/staged" \
    "$work/staged/lib/cmake" "$work/staged/lib/pkgconfig"; then
  fail "the package files above name the build, the source or the install folder"
fi

# From here on only the moved tree is used.
mkdir -p "$work/elsewhere"
mv "$work/staged" "$work/elsewhere/krv"
prefix=$work/elsewhere/krv
tables=$prefix/share/processor-krv/demo-tables/

"$prefix/bin/krv-group" --version >"$work/version.txt" ||
  fail "the moved krv-group --version failed"
grep -qF "$version" "$work/version.txt" ||
  fail "krv-group --version says '$(cat "$work/version.txt")', not version $version"
for tool in krv-tables krv-serve; do
  "$prefix/bin/$tool" --version >"$work/$tool-version.txt" || fail "the moved $tool --version failed"
  grep -qF "$tool $version" "$work/$tool-version.txt" ||
    fail "$tool --version says '$(cat "$work/$tool-version.txt")', not version $version"
done
"$prefix/bin/krv-tables" check "$tables" >"$work/check.txt" 2>&1 ||
  { cat "$work/check.txt" >&2; fail "krv-tables check of the installed demo set failed"; }

# The installed tools group the installed examples exactly as the build does.
for example in apc nac; do
  "$prefix/bin/krv-group" -q --tables "$tables" "$prefix/share/processor-krv/examples/$example.jsonl" \
    >"$work/installed-$example.jsonl" || fail "the installed krv-group failed on $example.jsonl"
  "$build_dir/tools/krv-group/krv-group" -q --tables "$build_dir/demo-tables" \
    "$source_dir/examples/$example.jsonl" >"$work/build-$example.jsonl" ||
    fail "the build's krv-group failed on $example.jsonl"
  cmp "$work/installed-$example.jsonl" "$work/build-$example.jsonl" ||
    fail "the installed tools answer $example.jsonl differently from the build's"
done

printf '%s\n' "$request" >"$work/request.jsonl"
"$prefix/bin/krv-group" -q --tables "$tables" "$work/request.jsonl" >"$work/expected.txt"

# The README's host, built with the README's CMake project.
readme_block() {
  /usr/bin/python3 "$source_dir/tests/install/readme_block.py" "$source_dir/README.md" "$1" "$2"
}
mkdir -p "$work/consumer-cmake" "$work/consumer-pc"
readme_block "A minimal host in C" c >"$work/consumer-cmake/host.c"
grep -qF 'PROCODET\":\"XXX\",\"Age\":\"45\"' "$work/consumer-cmake/host.c" ||
  fail "the README's host no longer sends the request this test expects; update the test"
cp "$work/consumer-cmake/host.c" "$work/consumer-pc/host.c"
readme_block "A host built with CMake" cmake >"$work/consumer-cmake/CMakeLists.txt"
(
  cd "$work/consumer-cmake"
  cmake -S . -B build -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer-cmake.log" 2>&1 &&
    cmake --build build >>"$work/consumer-cmake.log" 2>&1
) || { cat "$work/consumer-cmake.log" >&2; fail "the README's CMake host does not build"; }
"$work/consumer-cmake/build/host" "$tables" >"$work/cmake-host.txt" ||
  fail "the CMake-built host failed"
cmp "$work/cmake-host.txt" "$work/expected.txt" ||
  fail "the CMake-built host printed $(cat "$work/cmake-host.txt"), expected $(cat "$work/expected.txt")"

# The package's version check: any 1.x is accepted, 2.0 is refused.
mkdir -p "$work/consumer-v2"
sed 's/find_package(ProcessorKRV 1.0 REQUIRED)/find_package(ProcessorKRV 2.0 REQUIRED)/' \
  "$work/consumer-cmake/CMakeLists.txt" >"$work/consumer-v2/CMakeLists.txt"
cp "$work/consumer-cmake/host.c" "$work/consumer-v2/"
if cmake -S "$work/consumer-v2" -B "$work/consumer-v2/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer-v2.log" 2>&1; then
  fail "find_package(ProcessorKRV 2.0) accepted version $version"
fi

# The same host built with pkg-config, as the README shows.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion processor-krv)" = "$version" ] ||
  fail "pkg-config says version $(pkg-config --modversion processor-krv), not $version"
(
  cd "$work/consumer-pc"
  # shellcheck disable=SC2046 # pkg-config's flags are meant to be split.
  cc host.c $(pkg-config --cflags --libs processor-krv) \
    -Wl,-rpath,"$(pkg-config --variable=libdir processor-krv)" -o host
) || fail "the README's host does not build with pkg-config"
"$work/consumer-pc/host" "$tables" >"$work/pc-host.txt" || fail "the pkg-config-built host failed"
cmp "$work/pc-host.txt" "$work/expected.txt" ||
  fail "the pkg-config-built host printed $(cat "$work/pc-host.txt"), expected $(cat "$work/expected.txt")"

# Copies next to the library: the installed program, and the build tree's.
for origin in installed build; do
  side=$work/side-$origin
  mkdir -p "$side"
  cp "$prefix/lib/libProcessorKRV_2021.so" "$side/"
  if [ "$origin" = installed ]; then
    cp "$prefix/bin/krv-group" "$side/"
  else
    cp "$build_dir/tools/krv-group/krv-group" "$side/"
  fi
  "$side/krv-group" -q --tables "$tables" "$work/request.jsonl" >"$side/out.txt" ||
    fail "a copy of the $origin krv-group next to the library does not run"
  cmp "$side/out.txt" "$work/expected.txt" ||
    fail "a copy of the $origin krv-group next to the library answers differently"
  # It must have used the library beside it, not one elsewhere.
  LD_DEBUG=libs "$side/krv-group" --version >"$side/version.txt" 2>"$side/ld-debug.txt"
  grep -F "calling init: $side/libProcessorKRV_2021.so" "$side/ld-debug.txt" >"$side/found.txt" ||
    fail "a copy of the $origin krv-group did not load the library next to it"
done

# The installed Python package, from outside the source tree with nothing
# but its folder on the module path, loads the installed library (and the
# native extension when the build made one) and groups as krv-group does.
if ls "$build_dir"/python/krv/_native*.so >/dev/null 2>&1; then
  want_native=True
else
  want_native=False
fi
(cd "$work" && env -u KRV_LIBRARY -u KRV_BUILD_DIR PYTHONPATH="$prefix/lib/python3/dist-packages" \
  /usr/bin/python3 -c '
import sys, krv
print(krv.native_available(), krv._library.find_library())
print(krv.Grouper(sys.argv[1]).group_text(sys.argv[2]))
' "$tables" "$request" >"$work/python.txt") || fail "the installed Python package does not run"
[ "$(sed -n 1p "$work/python.txt")" = "$want_native $prefix/lib/libProcessorKRV_2021.so" ] ||
  fail "the installed Python package found $(sed -n 1p "$work/python.txt"), not the installed library (native: $want_native)"
sed -n 2p "$work/python.txt" | cmp - "$work/expected.txt" ||
  fail "the installed Python package answers differently from krv-group"

echo "install_test: the installed tree works from $prefix"
