#!/usr/bin/env bash
# Builds every configuration and runs every test.
#
# Order: the native build first (its artwork generator draws the bitmaps
# that the Windows builds embed), then the 32-bit Windows deliverables and
# their 64-bit twins, then the tests: the native ones (with the static checks
# of the Windows files), the 64-bit twins under wine64, and the sanitizer
# build last.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-packages.sh test
jobs="$(nproc)"

# Warnings are errors here, so that the build stays free of them.
configure_and_build() {
  cmake --preset "$1" -G Ninja -DGAUGE_WERROR=ON
  cmake --build --preset "$1" -j "$jobs"
}

configure_and_build default
configure_and_build mingw32
configure_and_build mingw64
# Twice as many tests as cores: many wait on a browser, FlightGear, wine or
# a socket more than they compute.
test_jobs=$((jobs * 2))
ctest --preset default -j "$test_jobs"
ctest --preset mingw64 -j "$test_jobs"
configure_and_build asan
ctest --preset asan -j "$test_jobs"
