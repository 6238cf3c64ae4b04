#!/usr/bin/env bash
# Builds and starts the program. On a machine without a display it starts Xvfb, and
# without a reachable audio device a JACK server with its dummy driver; both are
# stopped when the program exits.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build
source scripts/lib/services.sh
trap stop_test_services EXIT
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "run: no display; starting Xvfb"
  start_xvfb
fi
if ! ls /dev/snd/pcmC* >/dev/null 2>&1 && ! pactl info >/dev/null 2>&1; then
  echo "run: no audio device; starting a JACK server with its dummy driver"
  start_jack
fi
build/braidwell
