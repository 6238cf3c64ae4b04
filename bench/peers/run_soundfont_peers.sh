#!/usr/bin/env bash
# S1 side by side: the SoundFont Player in bench_render, FluidSynth's own program
# rendering the same notes from a MIDI file (`fluidsynth -F`) and Csound playing the same
# bank and notes (sfload / sfplay), each a whole process (start-up, the bank, 60 s of
# audio at 48 kHz, the WAV written). Every output is checked with the harness's
# check_wav.py (length, not silent, no NaN or Inf), then hyperfine times them. Prints one
# line: the real-time factor by CPU time (user + system) of each and Braidwell's over the
# fastest other.
#   bench/peers/run_soundfont_peers.sh HARNESS_FOLDER
# Environment: RUNS (3), AUDIO_SECONDS (60), WORK (a new temporary folder).
# Needs build-bench/bench/bench_render (scripts/bench.sh builds it), fluidsynth, csound
# and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers/lib.sh
harness=$(cd "$1" && pwd)
seconds=${AUDIO_SECONDS:-60}
work=${WORK:-$(mktemp -d -t braidwell-soundfont-peers.XXXXXX)}
# A folder of its own (the renders take hundreds of megabytes) goes at the end unless
# KEEP_WORK=1; a folder given in WORK is the caller's to remove.
[ -n "${WORK:-}" ] || [ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
bank="$work/sine.sf2"
render="$PWD/build-bench/bench/bench_render"
# bench_render writes the test bank when it is missing; one short render makes it.
"$render" "S1:$bank" 0.1 "$work/out/warm.wav" >/dev/null
python3 bench/peers/soundfont_peers.py "$bank" "$work/gen" --seconds "$seconds"

declare -A commands=(
  [braidwell]="$render S1:$bank $seconds $work/out/braidwell.wav"
  [fluidsynth]="fluidsynth -ni -q -R 0 -C 0 -g 1 -r 48000 -z 256 -o synth.polyphony=64 -O float -T wav -F $work/out/fluidsynth.wav $bank $work/gen/S1.mid"
  [csound]="csound -d -m0 -W -f -o $work/out/csound.wav $work/gen/S1.csd"
)
installed=()
for engine in braidwell fluidsynth csound; do
  if command -v "${commands[$engine]%% *}" >/dev/null 2>&1; then installed+=("$engine"); else echo "S1 $engine: not installed"; fi
done
time_side_by_side S1 "${installed[@]}"
