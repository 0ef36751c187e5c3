#!/usr/bin/env bash
# Installs the Debian packages of a set, when missing:
#
#   tools/install-packages.sh [demo|test] [PACKAGE...]
#
# demo: what ./demo.sh needs to build the modules and gaugehost (with the
#   page's WebAssembly drawing) and fly the panel (the default build
#   configures the tests, so GoogleTest is here too).
# test: the demo's set and what every test needs: the Windows cross builds
#   and wine, the emulator, the fuzzer, FlightGear, Chromium and the browser
#   tests' npm package. The default, as everything ./test.sh runs needs it.
# Further arguments are packages to install as well.
set -euo pipefail
demo_packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev
  libcairo2-dev libpng-dev libgif-dev fonts-dejavu-core
  # The renderer's vector code (Highway).
  libhwy-dev
  # The live panel's server: HTTP and WebSocket (Boost.Beast), JSON.
  libboost-dev nlohmann-json3-dev
  # LLVM's linker, for quicker links of the host and its tests.
  lld
  # FlightGear's generic protocol files (XML, read with each element's line).
  libtinyxml2-dev
  # The page's drawing compiled to WebAssembly (host/render/drawing/wasm).
  emscripten
)
test_packages=(
  # The panel benchmark and the pixman reference it measures against.
  libbenchmark-dev libpixman-1-dev
  # The x86 emulator that runs the 32-bit deliverables, and the fuzzer.
  libunicorn-dev clang libclang-rt-14-dev
  # The Windows builds: cross compilers for the 32-bit deliverables and
  # their 64-bit twins, and wine64 to run the twins (no 32-bit wine: this
  # machine runs no 32-bit x86 code).
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
  # The FlightGear link's real flight (tests/link): the simulator, a display
  # and a session bus for it.
  flightgear xvfb dbus
  # Serial devices, tested through pseudo-terminal pairs.
  socat
  # The browser that the live panel's page is tested in (tests/serve).
  chromium
)
set_name="${1:-test}"
case "$set_name" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [demo|test] [PACKAGE...] (unknown set \"$set_name\")" >&2; exit 2 ;;
esac
(($#)) && shift
missing=()
for package in "${packages[@]}" "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The browser tests' one package, playwright-core, as its lock file pins it
# (node and npm come with the machine, not from Debian).
serve_tests="$(dirname "$0")/../tests/serve"
if [ "$set_name" = test ] && [ ! -d "$serve_tests/node_modules" ] && command -v npm >/dev/null; then
  npm ci --prefix "$serve_tests" --no-audit --no-fund
fi
