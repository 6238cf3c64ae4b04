#!/usr/bin/env bash
# Builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build
if [ ! -x build/braidwell ]; then
  echo "run: the engine and its tests are built; the program itself does not exist yet."
  exit 0
fi
source scripts/lib/services.sh
trap stop_test_services EXIT
start_xvfb
start_jack
build/braidwell
