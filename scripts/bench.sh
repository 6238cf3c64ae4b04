#!/usr/bin/env bash
# Builds the benchmarks (build-bench/, Release) and prints one line per case: its name,
# what it runs, the CPU time per engine block and the real-time factor. When the peer
# engines are installed, it then times the workloads they render side by side with
# bench_render, whole processes, and prints one line per workload (see docs/performance.md),
# then D1 (16 sample voices) beside the peers' sample players, S1 (64 SoundFont voices)
# beside FluidSynth's own program and Csound, GR1 (Granular) and SF1 (Spectral Freeze)
# beside Csound's and scsynth's grain and spectral-freeze units, Y1 to Y5, MS1, EP1
# and MD1 (the synthesizers) beside Csound and scsynth, and V1 (16 voices of plain nodes)
# beside Csound, scsynth and Pd (bench/peers/).
#   scripts/bench.sh                          every case, median of 3 repetitions
#   scripts/bench.sh --benchmark_filter=W1    further arguments go to the benchmark
# Environment: PEERS=0 skips the side-by-side run, CASES=0 everything before it;
# PEER_HARNESS=<folder holding run_peers.sh> when it is not ../shared/peers beside the
# checkout; PEER_RUNS (5) timed runs of every engine, interleaved: each round runs every
# engine once, one after the other, so that the machine's changes of speed fall on all of
# them alike (a shared virtual machine moves between speeds about 2x apart within seconds),
# and each line gives the median and the best run and the ratio round by round; PIN=<cpu>
# runs every timed render on that one core; PEER_INSTALL=0 does not install missing peers
# (csound,
# supercollider-server, puredata, hyperfine and fluidsynth from Debian); PEER_WORKLOADS=
# "W2 W2a" runs only those of the shared harness's workloads (W0 to W4, W2a) beside the
# peers, without the instruments' runs:
#   CASES=0 PIN=9 PEER_WORKLOADS="W2 W2a" scripts/bench.sh
# Not part of the test command: timings belong here, not in the suite. The automatic
# layout's benchmark is its own program: build-bench/bench/layout_bench. The GUI frame
# with 500 nodes and 600 cables on screen (CPU side: update, draw, flush to vertex
# batches), and 20 s of frames while a node is carried over the cables of 600 (its median,
# 99th percentile and worst frame), are timed by build-bench/bench/gui_frame_bench and
# printed first; the Orca tab's
# whole grid and the Markov tab's full chain by build-bench/bench/sequence_tabs_bench.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset bench >/dev/null
if [ "${CASES:-1}" = 0 ]; then
  cmake --build build-bench --target bench_render
else
cmake --build build-bench --target braidwell_bench bench_render layout_bench gui_frame_bench analysis_bench piano_roll_bench sequence_tabs_bench file_index_bench showcase_bench plugin_node_bench vst3_host_bench clap_host_bench midi_track_bench

# One program that fails is said and the rest still run.
for program in gui_frame_bench analysis_bench piano_roll_bench sequence_tabs_bench file_index_bench \
    plugin_node_bench vst3_host_bench clap_host_bench showcase_bench midi_track_bench; do
  build-bench/bench/$program || echo "$program failed (status $?)"
done

build-bench/bench/braidwell_bench --benchmark_repetitions=3 --benchmark_min_time=0.5 "$@"
fi

[ "${PEERS:-1}" = 0 ] && exit 0
# The peer engines and hyperfine come from Debian; any missing is installed first
# (PEER_INSTALL=0 leaves them as they are).
missing=()
for tool in csound:csound scsynth:supercollider-server pd:puredata hyperfine:hyperfine fluidsynth:fluidsynth; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool#*:}")
done
if [ "${#missing[@]}" -gt 0 ] && [ "${PEER_INSTALL:-1}" != 0 ]; then
  echo "installing the peer engines from Debian: ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}" ||
    echo "could not install ${missing[*]}: the side-by-side runs leave them out"
fi
harness=${PEER_HARNESS:-}
if [ -z "$harness" ]; then
  for candidate in ../shared/peers ../../shared/peers; do
    if [ -f "$candidate/run_peers.sh" ]; then harness=$(cd "$candidate" && pwd); break; fi
  done
fi
[ -n "$harness" ] && [ -f "$harness/run_peers.sh" ] || { echo "peer harness not found: no side-by-side run"; exit 0; }
if [ -z "${PEER_WORKLOADS:-}" ]; then
# S1 (64 SoundFont voices) beside FluidSynth's own program and Csound (bench/peers/).
if command -v fluidsynth >/dev/null 2>&1 && command -v csound >/dev/null 2>&1 &&
    command -v hyperfine >/dev/null 2>&1; then
  RUNS="${PEER_RUNS:-5}" bench/peers/run_soundfont_peers.sh "$harness" || echo "the S1 side-by-side run failed"
else
  echo "fluidsynth, csound or hyperfine not installed: no S1 side-by-side run"
fi
# GR1 (Granular) and SF1 (Spectral Freeze) beside Csound and scsynth (bench/peers/); an
# engine not installed is left out.
if command -v hyperfine >/dev/null 2>&1; then
  RUNS="${PEER_RUNS:-5}" bench/peers/run_grain_peers.sh "$harness" || echo "the GR1 and SF1 side-by-side run failed"
fi
# Y1 to Y5, MS1, EP1 and MD1 (the synthesizers' 16 voices) beside Csound and scsynth
# (bench/peers/); an engine not installed is left out.
if command -v hyperfine >/dev/null 2>&1; then
  RUNS="${PEER_RUNS:-5}" bench/peers/run_synth_peers.sh "$harness" || echo "the synthesizers' side-by-side run failed"
else
  echo "hyperfine not installed: no synthesizer side-by-side run"
fi
# V1 (16 voices of plain nodes: gate, envelope, oscillator, swept filter) beside Csound,
# scsynth and Pd (bench/peers/); an engine not installed is left out.
if command -v hyperfine >/dev/null 2>&1; then
  RUNS="${PEER_RUNS:-5}" bench/peers/run_voice_peers.sh "$harness" || echo "the V1 side-by-side run failed"
fi
fi
for tool in csound scsynth pd hyperfine; do
  command -v "$tool" >/dev/null 2>&1 || { echo "peer engines not installed: no side-by-side run"; exit 0; }
done

work=$(mktemp -d -t braidwell-peers.XXXXXX)
# The renders take hundreds of megabytes: the folder goes at the end unless KEEP_WORK=1 or
# the side-by-side run failed (its log is in it).
keep_work=${KEEP_WORK:-0}
trap '[ "$keep_work" = 1 ] || rm -rf "$work"' EXIT
echo "side by side with the peer engines (whole processes; work folder $work):"
# The harness's rounds of one run each, without its warm-up runs (its verification renders
# come first): every round times each engine once.
if ! env -u PEERS WORK="$work" INSTALL=no ROUNDS="${PEER_RUNS:-5}" RUNS=1 WARMUP=0 WORKLOADS="${PEER_WORKLOADS:-W0 W1 W2 W2a W3 W4}" \
    BRAIDWELL_CMD="$PWD/build-bench/bench/bench_render {W} {SECONDS} {OUT}" \
    bash "$harness/run_peers.sh" </dev/null >"$work/run.log" 2>&1; then
  keep_work=1
  echo "the side-by-side run failed, see $work/run.log"
  exit 1
fi
python3 scripts/lib/peer_lines.py "$work" 60
# The sample-voice workload D1, whose peer patches live here (bench/peers).
[ -n "${PEER_WORKLOADS:-}" ] && exit 0
WORK="$work/drums" RUNS="${PEER_RUNS:-5}" bench/peers/run_drum_peers.sh "$harness" ||
  echo "the D1 side-by-side run failed"
