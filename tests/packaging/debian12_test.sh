#!/usr/bin/env bash
# Installs the Debian packages on a fresh Debian 12: a minimal root made with
# debootstrap in a temporary folder, where `apt-get install ./FILE.deb` must
# resolve the dependencies from what a fresh system has, then krv-group
# --version and a grouping of the demo set must work and match the build's
# answers, python3-krv must group the same from Debian's python3 (a frame
# with its native extension), and the packages must remove cleanly. Nothing is mounted and
# nothing is kept outside the temporary folder.
#
# Needs root and the Debian mirror (KRV_DEBIAN_MIRROR, default
# http://deb.debian.org/debian). Exits 77 (skipped) when not root, when
# debootstrap is missing or when the mirror cannot be reached.
#
# Usage: debian12_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail

source_dir=$1
build_dir=$2
version=$3
mirror=${KRV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
test_name=debian12_test
source "$source_dir/tests/support/script_test.sh"

[ "$(id -u)" = 0 ] || skip "debootstrap and chroot need root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (Debian package debootstrap)"

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work/out"/processor-krv_"$version"_*.deb)
pydeb=$(ls "$work/out"/python3-krv_"$version"_*.deb)

root=$work/debian12
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  if grep -qE "Failed getting release file|Couldn't download|Temporary failure resolving|Could not resolve" \
      "$work/debootstrap.log"; then
    skip "the Debian mirror $mirror cannot be reached"
  fi
  tail -20 "$work/debootstrap.log" >&2
  fail "debootstrap of Debian 12 failed"
fi

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

cp "$deb" "$pydeb" "$root/tmp/"
# A fresh system's package lists, for the dependencies that minbase lacks.
# (replacing whatever is there, never writing through a link)
cp --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
in_root apt-get update >"$work/apt-update.log" 2>&1 ||
  { cat "$work/apt-update.log" >&2; fail "apt-get update failed on Debian 12"; }
in_root apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install of the package failed on Debian 12"; }

for tool in krv-group krv-serve; do
  in_root "$tool" --version >"$work/version.txt" || fail "$tool --version failed on Debian 12"
  grep -qF "$tool $version" "$work/version.txt" || fail "$tool --version says '$(cat "$work/version.txt")'"
done
for example in apc.jsonl nac.jsonl; do
  in_root krv-group -q --tables /usr/share/processor-krv/demo-tables \
    "/usr/share/processor-krv/examples/$example" >"$work/debian-$example" ||
    fail "krv-group failed on $example on Debian 12"
  "$build_dir/tools/krv-group/krv-group" -q --tables "$build_dir/demo-tables" \
    "$source_dir/examples/$example" >"$work/build-$example" || fail "the build's krv-group failed on $example"
  cmp "$work/debian-$example" "$work/build-$example" ||
    fail "the package on Debian 12 groups $example differently from the build"
done
in_root krv-tables check /usr/share/processor-krv/demo-tables >"$work/check.txt" 2>&1 ||
  { cat "$work/check.txt" >&2; fail "krv-tables check of the installed demo set failed on Debian 12"; }

# The Python package beside it, with what it recommends (pandas, for the
# frames): Debian's python3 imports it from /usr/lib/python3/dist-packages and
# groups a case, and a frame with the native extension, as the build does.
in_root apt-get install -y "/tmp/$(basename "$pydeb")" >"$work/apt-python.log" 2>&1 ||
  { cat "$work/apt-python.log" >&2; fail "apt-get install of python3-krv failed on Debian 12"; }
in_root /usr/bin/python3 -c '
import json, krv
grouper = krv.Grouper("/usr/share/processor-krv/demo-tables")
assert str(grouper.library) == "/usr/lib/libProcessorKRV_2021.so", grouper.library
assert krv.native_available(), "no native extension"
with open("/usr/share/processor-krv/examples/apc.jsonl") as cases:
    for line in cases:
        if line.strip():
            print(grouper.group_text(line.rstrip("\n")))
results = krv.group_frame(krv.read_csv("/usr/share/processor-krv/examples/apc.csv"), "APC", grouper=grouper,
                          native=True)
krv.to_csv(results, "/tmp/apc-results.csv")
' >"$work/debian-python.jsonl" 2>"$work/debian-python.err" ||
  { cat "$work/debian-python.err" >&2; fail "the Python package failed on Debian 12"; }
cmp "$work/debian-python.jsonl" "$work/build-apc.jsonl" ||
  fail "the Python package on Debian 12 groups apc.jsonl differently from the build"
"$build_dir/tools/krv-group/krv-group" -q --csv --mode APC --tables "$build_dir/demo-tables" \
  "$source_dir/examples/apc.csv" >"$work/build-apc.csv" || fail "the build's krv-group failed on apc.csv"
cmp "$root/tmp/apc-results.csv" "$work/build-apc.csv" ||
  fail "the Python package's native path on Debian 12 groups apc.csv differently from krv-group --csv"
in_root apt-get remove -y python3-krv >"$work/remove-python.log" 2>&1 ||
  { cat "$work/remove-python.log" >&2; fail "apt-get remove python3-krv failed on Debian 12"; }
[ ! -e "$root/usr/lib/python3/dist-packages/krv" ] || fail "removing python3-krv left its files behind"

in_root apt-get remove -y processor-krv >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log" >&2; fail "apt-get remove failed on Debian 12"; }
[ ! -e "$root/usr/bin/krv-group" ] && [ ! -e "$root/usr/lib/libProcessorKRV_2021.so" ] ||
  fail "removing the package left its files behind"

echo "debian12_test: processor-krv and python3-krv $version installed, run and removed on a fresh Debian 12"
