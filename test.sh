#!/usr/bin/env bash
# Builds every configuration and runs every test.
#
# Order: the native build first (its artwork generator draws the bitmaps
# that the Windows builds embed), then the 32-bit Windows deliverables and
# their 64-bit twins, then the tests: the native ones (with the static checks
# of the Windows files; the real FlightGear's in the background), the 64-bit
# twins under wine64, and the sanitizer build last.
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
# Beside FlightGear's, the native tests take a test a core (the browser
# tests watch the display's frames); the others twice as many tests as
# cores: many wait on wine or a socket more than they compute.
test_jobs=$((jobs * 2))
# The real FlightGear's tests (label flightgear) spend their minutes mostly
# waiting on FlightGear, one after the other: they run beside everything
# that follows, in a process group of their own that is stopped if this
# script ends first, and their output is shown when they are done.
flightgear_log=build/default/flightgear-tests.log
setsid ctest --preset default-flightgear > "$flightgear_log" 2>&1 &
flightgear=$!
trap 'kill -TERM -- "-$flightgear" 2>/dev/null || true' EXIT
ctest --preset default-beside-flightgear -j "$jobs"
ctest --preset mingw64 -j "$test_jobs"
configure_and_build asan
ctest --preset asan -j "$test_jobs"
flightgear_status=0
wait "$flightgear" || flightgear_status=$?
trap - EXIT
cat "$flightgear_log"
exit "$flightgear_status"
