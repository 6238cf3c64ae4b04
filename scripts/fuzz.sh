#!/usr/bin/env bash
# Fuzzes the readers of outside input (tests/fuzz/, see docs/testing.md).
#
#   scripts/fuzz.sh [target] [seconds]
#
# Builds the targets in the sanitizer build the unit tests share (build-asan/, the "asan"
# preset: clang 16 under AddressSanitizer and UBSan, with libFuzzer's coverage), writes
# the seeds the program's writers make, and runs one target, or every target when none
# (or "all") is named, for `seconds` each (60 by default), side by side up to
# BRAIDWELL_FUZZ_JOBS at once (half the cores by default), each under `nice`. Prints each
# target's executions, coverage and findings with their reproducers; exits 1 when
# anything was found.
#
# Each target's corpus grows in <out>/corpus/<target>/ from its seeds: the files in
# tests/fuzz/corpus/<target>/ (hand-made inputs and the reproducers of mended faults,
# which every run reads first) and <out>/seeds/<target>/. Findings go to
# <out>/findings/<target>/, the run's output to <out>/logs/<target>.log; <out> is
# BRAIDWELL_FUZZ_OUT, build-asan/fuzz by default (a long run beside short ones takes its own).
# Run a reproducer again with: build-asan/tests/fuzz/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
jobs=${BRAIDWELL_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}
out=${BRAIDWELL_FUZZ_OUT:-build-asan/fuzz}
build=build-asan

# clang 16, its sanitizer and libFuzzer runtimes and llvm-symbolizer come with the rest.
scripts/install-deps.sh

build_started=$SECONDS
[ -f "$build/build.ninja" ] || cmake --preset asan >/dev/null
mkdir -p "$out/logs"
if ! cmake --build "$build" --target fuzz_all >"$out/logs/build.log" 2>&1; then
  grep -E 'error|FAILED' "$out/logs/build.log" | head -40
  echo "fuzz: the build failed ($out/logs/build.log)"
  exit 2
fi
echo "fuzz: built in $((SECONDS - build_started)) s"

rm -rf "$out/seeds"
mkdir -p "$out"
"$build/tests/fuzz/fuzz_seeds" "$out/seeds" "$PWD" >/dev/null 2>&1 || { echo "fuzz: the seeds were not written"; exit 2; }

all_targets=()
for source in tests/fuzz/targets/*_fuzz.cpp; do all_targets+=("$(basename "$source" .cpp)"); done
if [ "$target" = all ]; then
  targets=("${all_targets[@]}")
elif [ -f "tests/fuzz/targets/$target.cpp" ]; then
  targets=("$target")
else
  echo "fuzz: no target '$target'; the targets are: ${all_targets[*]}"
  exit 2
fi

# The readers of JSON share one dictionary of the keys they know (written with the seeds).
json_targets=" project_fuzz preset_fuzz subpatch_fuzz settings_fuzz session_fuzz theme_fuzz plugin_catalogue_fuzz node_record_fuzz json_reader_fuzz "

run_one() {
  local name=$1
  local corpus=$out/corpus/$name findings=$out/findings/$name log=$out/logs/$name.log
  mkdir -p "$corpus" "$findings" "$out/logs"
  # Absolute paths: a target may change its working folder (the session record names a
  # project beside it).
  corpus=$(realpath "$corpus")
  local options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$(realpath "$findings")/" -close_fd_mask=1)
  case "$json_targets" in *" $name "*) options+=(-dict="$(realpath "$out/seeds/json.dict")") ;; esac
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds+=("$PWD/tests/fuzz/corpus/$name")
  [ -d "$out/seeds/$name" ] && seeds+=("$(realpath "$out/seeds/$name")")
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    nice -n 10 "$build/tests/fuzz/$name" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || true
}

summary() {
  local name=$1 log=$out/logs/$1.log findings=$out/findings/$1
  local runs cov reproducers
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  # Crashes, leaks, timeouts and memory beyond the limit; a slow input (libFuzzer's
  # "slow-unit", over 10 s on a loaded machine) is not a finding.
  reproducers=$(find "$findings" -type f -newer "$out/logs/.started" \( -name 'crash-*' -o -name 'leak-*' \
                -o -name 'timeout-*' -o -name 'oom-*' \) 2>/dev/null | sort || true)
  printf 'fuzz: %-26s %10s executions  %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}"
  if [ -n "$reproducers" ]; then
    grep -m1 -E 'fuzz fault:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log" | sed 's/^/fuzz:   /' || true
    for r in $reproducers; do echo "fuzz:   reproducer $r (run: $build/tests/fuzz/$name $r)"; done
    return 1
  fi
  if [ -z "$runs" ]; then
    echo "fuzz:   the run did not finish; see $log"
    return 1
  fi
}

mkdir -p "$out/logs"
touch "$out/logs/.started"
echo "fuzz: ${#targets[@]} target(s), $seconds s each, $jobs at a time (BRAIDWELL_FUZZ_JOBS) on $(nproc) cores, niced"
runs_started=$SECONDS
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

echo "fuzz: ran in $((SECONDS - runs_started)) s"
failed=0
for name in "${targets[@]}"; do summary "$name" || failed=1; done
[ "$failed" -eq 0 ] && echo "fuzz: no findings" || echo "fuzz: findings above"
exit "$failed"
