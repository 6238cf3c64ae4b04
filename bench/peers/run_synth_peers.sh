#!/usr/bin/env bash
# Y1 to Y5, MS1, EP1 and MD1 side by side with Csound and scsynth (Y5 against Y4's patch), as the shared harness compares its own
# workloads: each engine renders the same notes as a whole process (start-up, the patch,
# 60 s of audio at 48 kHz in 256-frame blocks, the WAV written), each output is checked
# with the harness's check_wav.py (length, not silent, no NaN or Inf), and hyperfine
# times them. Prints one line per workload: the real-time factor by CPU time (user +
# system) of each engine and Braidwell's over the fastest peer's.
#   bench/peers/run_synth_peers.sh HARNESS_FOLDER
# Environment: RUNS (3), AUDIO_SECONDS (60), WORK (a new temporary folder), BENCH_RENDER
# (the bench_render to time; build-bench/bench/bench_render).
# Needs build-bench/bench/bench_render (scripts/bench.sh builds it) and hyperfine; an engine
# not installed (csound, scsynth) is left out with a line. PIN=<cpu> runs every render on
# that one core (taskset).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers/lib.sh
harness=$(cd "$1" && pwd)
seconds=${AUDIO_SECONDS:-60}
work=${WORK:-$(mktemp -d -t braidwell-synth-peers.XXXXXX)}
# A folder of its own (the renders take hundreds of megabytes) goes at the end unless
# KEEP_WORK=1; a folder given in WORK is the caller's to remove.
[ -n "${WORK:-}" ] || [ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
python3 bench/peers/synth_peers.py "$harness" "$work/gen" --seconds "$seconds"
gen="$work/gen"
render=${BENCH_RENDER:-$PWD/build-bench/bench/bench_render}

for workload in Y1 Y2 Y3 Y4 Y5 MS1 EP1 MD1; do
  what=$workload
  [ "$workload" = Y1 ] && what="Y1:$gen/synth.wav"
  patch=$workload
  [ "$workload" = Y5 ] && patch=Y4
  declare -A commands=(
    [braidwell]="$render $what $seconds $work/out/braidwell.wav"
    [csound]="csound -d -m0 -W -f -o $work/out/csound.wav $gen/csound/$patch.csd"
    [scsynth]="scsynth -N $gen/sc/$patch.osc _ $work/out/scsynth.wav 48000 WAV float -o 2 -i 0 -z 256 -w 512 -D 0 -R 0"
  )
  find_installed "$workload" braidwell csound scsynth
  time_side_by_side "$workload" "${installed[@]}" || true
  unset commands
done
