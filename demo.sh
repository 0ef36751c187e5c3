#!/usr/bin/env bash
# Builds the modules and the host, flies the demonstration over the default
# panel and writes its pictures, animation and index.html to demo-output/
# (or the folder given); then serves the panel live in the browser, flying
# the demonstration flight again and again, until Ctrl-C.
#
#   ./demo.sh [--pictures-only] [OUTDIR]
#
# --pictures-only stops after the pictures. DEMO_PORT chooses the live
# panel's port (default 8080).
set -euo pipefail
cd "$(dirname "$0")"
live=1
if [ "${1:-}" = "--pictures-only" ]; then
  live=0
  shift
fi
tools/install-packages.sh demo
cmake --preset default -G Ninja >/dev/null
# Only what the demonstration runs; ./test.sh builds the rest.
cmake --build --preset default -j "$(nproc)" --target gaugehost korvo0 korvo6 vantrel gaugesound
build/default/bin/gaugehost demo "${1:-$PWD/demo-output}"
if ((live)); then
  exec build/default/bin/gaugehost serve --port "${DEMO_PORT:-8080}" --script demo.gh --loop
fi
