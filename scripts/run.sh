#!/usr/bin/env bash
# Builds and starts the program. Only the program is built (scripts/test.sh builds the
# tests). On a machine without a display it starts Xvfb, and without a reachable audio
# device a JACK server with its dummy driver; both are stopped when the program exits.
# Prints how long the build took and when the program drew its first frame.
set -euo pipefail
cd "$(dirname "$0")/.."

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

began=$(now)
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build --target braidwell
echo "run: program built in $(seconds_since "$began") s"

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

# The program's messages pass through unchanged; its first-frame line is followed by
# the time since this script began.
set +e
build/braidwell 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line"
  case "$line" in
    "info: first frame "*) echo "run: first frame $(seconds_since "$began") s after run.sh began" ;;
  esac
done
status=${PIPESTATUS[0]}
set -e
exit "$status"
