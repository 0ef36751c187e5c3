#!/usr/bin/env bash
# Makes the release packages from this checkout: the simulator's zip (the
# 32-bit module files) and the Linux bench archive, into build/*/packages/.
# Two runs on one commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-packages.sh demo g++-mingw-w64-i686 libunicorn-dev
jobs="$(nproc)"
# The native build draws the bitmaps the Windows files carry.
cmake --preset default -G Ninja >/dev/null
cmake --build --preset default -j "$jobs" --target gaugehost korvo0 korvo6 vantrel gaugesound gauge_artwork
# cpack packs what is built (the package target would build every test).
(cd build/default && cpack --config CPackConfig.cmake)
cmake --preset mingw32 -G Ninja >/dev/null
cmake --build --preset mingw32 -j "$jobs"
(cd build/mingw32 && cpack --config CPackConfig.cmake)
echo "release packages:"
ls -1 build/mingw32/packages/*.zip build/default/packages/*.tar.gz
