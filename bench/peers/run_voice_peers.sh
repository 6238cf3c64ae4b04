#!/usr/bin/env bash
# V1 (16 voices of plain nodes) side by side with Csound, scsynth and Pd, as the shared
# harness compares its own workloads: each engine renders the same voices as a whole
# process (start-up, the patch, 60 s of audio at 44,100 Hz in 256-frame blocks, the WAV
# written), each output is checked with the harness's check_wav.py (length, not silent,
# no NaN or Inf), and hyperfine times them. Pd runs twice, in its own 64-frame blocks
# ("pd") and in 256-frame blocks ("pd-b256"). Prints the lines of peer_factors.py: the
# real-time factor by CPU time (user + system) of each engine and Braidwell's over the
# fastest peer's.
#   bench/peers/run_voice_peers.sh HARNESS_FOLDER
# Environment: RUNS (3), AUDIO_SECONDS (60), WORK (a new temporary folder), BENCH_RENDER
# (the bench_render to time; build-bench/bench/bench_render), PIN=<cpu> (every render on
# that one core). Needs hyperfine; an engine not installed is left out with a line.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers/lib.sh
harness=$(cd "$1" && pwd)
seconds=${AUDIO_SECONDS:-60}
work=${WORK:-$(mktemp -d -t braidwell-voice-peers.XXXXXX)}
# A folder of its own (the renders take hundreds of megabytes) goes at the end unless
# KEEP_WORK=1; a folder given in WORK is the caller's to remove.
[ -n "${WORK:-}" ] || [ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
python3 bench/peers/voice_peers.py "$harness" "$work/gen" --seconds "$seconds"
gen="$work/gen"
render=${BENCH_RENDER:-$PWD/build-bench/bench/bench_render}

pd_run="pd -batch -nosound -nomidi -noprefs -nrt -stderr -open"
declare -A commands=(
  [braidwell]="$render V1 $seconds $work/out/braidwell.wav"
  [csound]="csound -d -m0 -W -f -o $work/out/csound.wav $gen/csound/V1.csd"
  [scsynth]="scsynth -N $gen/sc/V1.osc _ $work/out/scsynth.wav 44100 WAV float -o 2 -i 0 -z 256 -w 512 -D 0 -R 0"
  [pd]="$pd_run $gen/pd/V1.pd -send \"go symbol $work/out/pd.wav\""
  [pd-b256]="$pd_run $gen/pd/V1_b256.pd -send \"go symbol $work/out/pd-b256.wav\""
)
find_installed V1 braidwell csound scsynth pd pd-b256
time_side_by_side V1 "${installed[@]}"
