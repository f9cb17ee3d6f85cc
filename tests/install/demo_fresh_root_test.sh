#!/usr/bin/env bash
# The README's first command on a fresh Debian 12: a minimal root made with
# debootstrap in a temporary folder gets a copy of the source tree (the files
# git knows, as a clone has them) and runs the set-up section's first command
# there, as root, as a newcomer would. It must install only what building the
# library and the tools needs (none of the tests', the Windows build's or the
# browser test's packages), build only the plug-in and the tools it runs (no
# tests, benchmarks or Windows files), and print the responses that this
# build's krv-group gives for the examples. The time from the end of the
# installs to the first response is printed (measured, not asserted: speed is
# shown by benchmarks, never by timed tests). Nothing is mounted outside a
# command's own mount namespace and nothing is kept outside the temporary
# folder.
#
# Needs root and the Debian mirror (KRV_DEBIAN_MIRROR, default
# http://deb.debian.org/debian). Exits 77 (skipped) when not root, when
# debootstrap or git is missing, or when the mirror cannot be reached.
#
# Usage: demo_fresh_root_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$1
build_dir=$2
mirror=${KRV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
test_name=demo_fresh_root_test
source "$source_dir/tests/support/script_test.sh"

[ "$(id -u)" = 0 ] || skip "debootstrap and chroot need root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (Debian package debootstrap)"
command -v git >/dev/null || skip "git is not installed"
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 || skip "$source_dir is not a git checkout"

# The README's first command: the first indented line of its set-up section.
command=$(awk '/^## Set-up on a fresh machine/ {inside = 1; next}
               inside && /^## / {exit}
               inside && /^    [^ ]/ {sub(/^    /, ""); print; exit}' "$source_dir/README.md")
[ "$command" = scripts/demo.sh ] || fail "the README's first set-up command is '$command', not scripts/demo.sh"

root=$work/debian12
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  if grep -qE "Failed getting release file|Couldn't download|Temporary failure resolving|Could not resolve" \
      "$work/debootstrap.log"; then
    skip "the Debian mirror $mirror cannot be reached"
  fi
  tail -20 "$work/debootstrap.log" >&2
  fail "debootstrap of Debian 12 failed"
fi
# The root gets a /proc of its own, as a real machine has (the loader needs it
# to resolve the build tree's $ORIGIN run paths), mounted in a private mount
# namespace that ends with the command: nothing stays mounted below $work.
command -v unshare >/dev/null || skip "unshare is not installed (Debian package util-linux)"
in_root() {
  unshare --mount --pid --fork --mount-proc="$root/proc" \
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"
}
# (replacing whatever is there, never writing through a link)
cp --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
in_root apt-get update >"$work/apt-update.log" 2>&1 ||
  { cat "$work/apt-update.log" >&2; fail "apt-get update failed on Debian 12"; }

# The tree as a clone has it: the files git knows, as they are now.
mkdir "$root/src"
git -C "$source_dir" ls-files -z --cached |
  (cd "$source_dir" && xargs -0 tar --no-recursion --ignore-failed-read -cf - 2>/dev/null) | tar -C "$root/src" -xf -
[ -x "$root/src/scripts/demo.sh" ] || fail "the copied tree has no scripts/demo.sh"

in_root dpkg-query -W -f='${Package}\n' | sort >"$work/before.txt"
start=$(date +%s)
in_root bash -c "cd /src && $command" >"$work/demo.out" 2>"$work/demo.err" ||
  { tail -40 "$work/demo.err" >&2; fail "$command failed on a fresh Debian 12"; }
end=$(date +%s)
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/after.txt"
comm -13 "$work/before.txt" "$work/after.txt" >"$work/installed.txt"

# The installs: the release list, and nothing that only the tests use.
for package in build-essential cmake ninja-build pkg-config rapidjson-dev libboost1.81-dev; do
  grep -qxF "$package" "$work/installed.txt" || fail "$command did not install $package"
done
forbidden='^(wine|wine32|wine64|g\+\+-mingw-w64-i686|binutils-mingw-w64-i686|chromium|clang|clang-14|llvm|valgrind|lintian|debootstrap|nodejs|npm|libgtest-dev|libbenchmark-dev|python3-pandas|python3-dask|python3-distributed|python3-pytest|python3-jsonschema|pybind11-dev|iproute2)$'
if grep -E "$forbidden" "$work/installed.txt"; then fail "$command installed the test packages above"; fi

# The builds: the plug-in and the tools the demo runs, nothing else.
(cd "$root/src/build-demo" && find . -type f \( -name '*.so' -o -name '*.so.*' -o -name '*.exe' -o -name '*.dll' \
  -o -perm -u+x \) -not -path './CMakeFiles/*' -not -name '*.sh' -not -name '*.cmake' | sort) >"$work/built.txt"
if grep -vxE '\./(src/libProcessorKRV_2021\.so|tools/krv-group/krv-group|tools/krv-tables/krv-tables)' \
    "$work/built.txt"; then
  fail "$command built the programs above, beyond the plug-in and the tools it runs"
fi
grep -qxF ./tools/krv-group/krv-group "$work/built.txt" || fail "$command did not build krv-group"

# The responses: what this build's krv-group answers for the examples.
"$build_dir/tools/krv-group/krv-group" -q --tables "$build_dir/demo-tables" \
  "$source_dir/examples/apc.jsonl" "$source_dir/examples/nac.jsonl" >"$work/expected.jsonl" ||
  fail "the build's krv-group failed on the examples"
[ -s "$work/expected.jsonl" ] || fail "the build's krv-group wrote nothing"
while IFS= read -r line; do
  grep -qxF -- "$line" "$work/demo.out" || fail "$command did not print the response: $line"
done <"$work/expected.jsonl"

first=$(stat -c %Y "$root/src/build-demo/tools/krv-group/krv-group")
installed_at=$(stat -c %Y "$root/var/lib/dpkg/status")
echo "demo_fresh_root_test: $command on a fresh Debian 12: $(wc -l <"$work/installed.txt") packages installed," \
  "$((end - start)) s in all, $((first - installed_at)) s from the end of the installs to krv-group built" \
  "(its first response follows at once)"
