#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# Windows cross build need and this machine lacks. Idempotent: installs only
# what is missing. Needs root; otherwise prints the command to run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  rapidjson-dev libboost1.81-dev libgtest-dev libbenchmark-dev
  libssl-dev                               # OpenSSL's Blowfish: the reference in tests and benchmarks
  clang libclang-rt-14-dev llvm            # sanitizers and libFuzzer
  valgrind python3
  python3-jsonschema                       # the explain document checked against its schema
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then need_i386=1; fi

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing: ${missing[*]}" >&2
  echo "install-deps: run as root:" >&2
  if [ $need_i386 -eq 1 ]; then
    echo "  sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  else
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  fi
  exit 1
fi

if [ $need_i386 -eq 1 ]; then dpkg --add-architecture i386; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
