#!/usr/bin/env bash
# Builds the benchmarks (build-bench/, Release) and prints one line per case: its name,
# what it runs, the CPU time per engine block and the real-time factor.
#   scripts/bench.sh                          every case, median of 3 repetitions
#   scripts/bench.sh --benchmark_filter=W1    further arguments go to the benchmark
# Not part of the test command: timings belong here, not in the suite. The automatic
# layout's benchmark is its own program: build-bench/bench/layout_bench.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build build-bench --target braidwell_bench bench_render layout_bench

exec build-bench/bench/braidwell_bench --benchmark_repetitions=3 --benchmark_min_time=0.5 "$@"
