#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# Windows cross build need and this machine lacks. Idempotent: installs only
# what is missing. Needs root; otherwise prints the command to run.
#   scripts/install-deps.sh --release   only what building the library and the
#                                       tools needs (scripts/build.sh --release)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  rapidjson-dev libboost1.81-dev libgtest-dev libbenchmark-dev
  libssl-dev                               # OpenSSL's Blowfish: the reference in tests and benchmarks
  clang libclang-rt-14-dev llvm            # sanitizers and libFuzzer
  valgrind python3
  python3-jsonschema                       # the explain document checked against its schema
  python3-pandas python3-dask python3-distributed python3-pytest   # the Python package and its tests
  iproute2                                 # network namespaces: the Dask cluster of separate hosts
  pybind11-dev python3-dev                 # the Python package's native extension
  python3-pip python3-venv python3-setuptools python3-wheel   # the package built and installed as a wheel
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  chromium                                 # the workbench's browser test
  dpkg-dev file lintian debootstrap        # the Debian package: dpkg-shlibdeps, CPack's file types, checks, a fresh root
)
# Node.js and npm drive the browser test. A machine may have them from
# elsewhere than Debian (Debian's npm would then conflict): ask only for
# what no command provides.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

release_only=0
if [ "${1:-}" = --release ]; then
  release_only=1
  packages=(build-essential cmake ninja-build pkg-config rapidjson-dev libboost1.81-dev)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
need_i386=0
if [ $release_only = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then need_i386=1; fi

# The browser test's driver, playwright-core, from npm into the project's
# tests/browser folder at the version of its package-lock.json. It drives the
# system's chromium and downloads no browser of its own.
install_browser_driver() {
  # Only the tests drive a browser; the library and the tools need no Node.js.
  if [ $release_only = 1 ]; then return 0; fi
  local folder=tests/browser
  local wanted installed
  wanted=$(node -p "require('./$folder/package-lock.json').packages['node_modules/playwright-core'].version")
  installed=$(node -p "require('./$folder/node_modules/playwright-core/package.json').version" 2>/dev/null || true)
  if [ "$wanted" = "$installed" ]; then return 0; fi
  echo "install-deps: installing playwright-core $wanted into $folder"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error
}
cd "$(dirname "$0")/.."

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
  install_browser_driver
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
install_browser_driver
