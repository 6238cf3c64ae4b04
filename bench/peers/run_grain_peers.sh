#!/usr/bin/env bash
# GR1 (Granular, 64 grains) and SF1 (Spectral Freeze) side by side with the peers' own
# grain and spectral-freeze units, as the shared harness compares its workloads: every
# engine renders the same file as a whole process (start-up, the patch, 60 s of audio at
# 48 kHz in 256-frame blocks, the WAV written), each output is checked with the harness's
# check_wav.py (length, not silent, no NaN or Inf), and hyperfine times them. Prints one
# line per workload: the real-time factor by CPU time (user + system) of each engine and
# Braidwell's over the fastest peer's. Engines not installed are left out with a line.
#   bench/peers/run_grain_peers.sh HARNESS_FOLDER
# Environment: RUNS (3), AUDIO_SECONDS (60), WORK (a new temporary folder), WORKLOADS
# ("GR1 SF1": the ones to run), PIN (a core to run every render on).
# Needs build-bench/bench/bench_render (scripts/bench.sh builds it), hyperfine, and csound
# and scsynth for the peers.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers/lib.sh
harness=$(cd "$1" && pwd)
seconds=${AUDIO_SECONDS:-60}
work=${WORK:-$(mktemp -d -t braidwell-grain-peers.XXXXXX)}
# A folder of its own (the renders take hundreds of megabytes) goes at the end unless
# KEEP_WORK=1; a folder given in WORK is the caller's to remove.
[ -n "${WORK:-}" ] || [ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
python3 bench/peers/grain_peers.py "$harness" "$work/gen" --seconds "$seconds"
gen="$work/gen"
render="${BENCH_RENDER:-$PWD/build-bench/bench/bench_render}"

for workload in ${WORKLOADS:-GR1 SF1}; do
  case $workload in GR1 | SF1) ;; *) echo "unknown workload $workload (GR1, SF1)"; exit 2 ;; esac
  declare -A commands=(
    [braidwell]="$render $workload:$gen/grains.wav $seconds $work/out/braidwell.wav"
    [csound]="csound -d -m0 -W -f -o $work/out/csound.wav $gen/csound/$workload.csd"
    [scsynth]="scsynth -N $gen/sc/$workload.osc _ $work/out/scsynth.wav 48000 WAV float -o 2 -i 0 -z 256 -w 512 -D 0 -R 0"
  )
  find_installed "$workload" braidwell csound scsynth
  time_side_by_side "$workload" "${installed[@]}" || true
  unset commands
done
