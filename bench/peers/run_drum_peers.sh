#!/usr/bin/env bash
# D1 side by side with the peer engines, as the shared harness compares its own workloads:
# every engine renders the same notes on the same sample file as a whole process (start-up,
# the patch, 60 s of audio at 48 kHz in 256-frame blocks, the WAV written), each output is
# checked with the harness's check_wav.py (length, not silent, no NaN or Inf), and
# hyperfine times them. Prints one line: the real-time factor by CPU time (user + system)
# of each engine and Braidwell's over the fastest peer's.
#   bench/peers/run_drum_peers.sh HARNESS_FOLDER
# Environment: RUNS (3), AUDIO_SECONDS (60), WORK (a new temporary folder).
# Needs build-bench/bench/bench_render (scripts/bench.sh builds it), csound, scsynth, pd and
# hyperfine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers/lib.sh
harness=$(cd "$1" && pwd)
seconds=${AUDIO_SECONDS:-60}
work=${WORK:-$(mktemp -d -t braidwell-drum-peers.XXXXXX)}
# A folder of its own (the renders take hundreds of megabytes) goes at the end unless
# KEEP_WORK=1; a folder given in WORK is the caller's to remove.
[ -n "${WORK:-}" ] || [ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
python3 bench/peers/drum_peers.py "$harness" "$work/gen" --seconds "$seconds"
gen="$work/gen"

declare -A commands=(
  [braidwell]="$PWD/build-bench/bench/bench_render D1:$gen/drum.wav $seconds $work/out/braidwell.wav"
  [csound]="csound -d -m0 -W -f -o $work/out/csound.wav $gen/csound/D1.csd"
  [scsynth]="scsynth -N $gen/sc/D1.osc _ $work/out/scsynth.wav 48000 WAV float -o 2 -i 0 -z 256 -w 512 -D 0 -R 0"
  [pd]="pd -batch -nosound -nomidi -noprefs -nrt -r 48000 -stderr -open $gen/pd/D1.pd -send \"go symbol $work/out/pd.wav\""
)
time_side_by_side D1 braidwell csound scsynth pd
