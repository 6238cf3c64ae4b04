#!/usr/bin/env bash
# Builds and runs every test.
#   scripts/test.sh              the whole suite (build/)
#   scripts/test.sh --asan       under AddressSanitizer and UBSan, built by clang with the fuzz
#                                targets' coverage (build-asan/, shared with scripts/fuzz.sh)
#   scripts/test.sh --tsan       under ThreadSanitizer (build-tsan/)
#   scripts/test.sh --engine     builds and runs only the engine's tests (with any of the above)
#   scripts/test.sh --e2e        builds the program and runs its end-to-end tests (with any of
#                                the above; --engine --e2e runs both sets)
#   scripts/test.sh --ui         builds and runs only the GUI's unit tests (with any of the above)
#   scripts/test.sh --threads    builds only the GUI's thread tests' executable (ui_thread_tests:
#                                the suites named ...Threads and the native dialog's, and the
#                                other tests of their files) and runs its tests
#   scripts/test.sh --build-only builds what the other options name and runs nothing
# Further arguments go to ctest (for example -L engine, or -R Pool). BRAIDWELL_TEST_JOBS
# bounds how many tests run at once (the machine's cores by default; with --e2e alone,
# the end-to-end tests allowed at once). End-to-end tests run side by side, each with its
# own display and JACK server, at most BRAIDWELL_E2E_JOBS at once (3 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
ctest_args=()
targets=()
labels=()
ui_only=0
e2e=0
build_only=0
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=1 ;;
    --asan) preset=asan ;;
    --tsan) preset=tsan ;;
    --engine)
      targets+=(engine_tests jack_tests rt_safety_test)
      labels+=("engine") ;;  # "engine" and "engine-jack"
    --ui)
      targets+=(ui_tests ui_thread_tests)
      # "ui" and "ui-threads"; the end-to-end tests carry "ui" too: left out unless --e2e asks
      labels+=("^ui(-threads)?$")
      ui_only=1 ;;
    --threads)
      targets+=(ui_thread_tests)
      labels+=("^ui-threads$")
      ui_only=1 ;;
    --e2e)
      e2e=1
      targets+=(braidwell send_wm_delete widget_gallery hang_jack_close write_test_sf2 jack_sine test_gain test_clap tc_crash test_vst3 tc_synth tv_no_set_processing tv_xembed)  # what the tests labelled e2e run
      labels+=("^e2e$") ;;
    *) ctest_args+=("$arg") ;;
  esac
done
if [ "${#labels[@]}" -gt 0 ]; then
  label_regex=$(IFS='|'; echo "${labels[*]}")
  ctest_args=(-L "$label_regex" "${ctest_args[@]}")
  [ "$ui_only" = 1 ] && [ "$e2e" = 0 ] && ctest_args=(-LE '^e2e$' "${ctest_args[@]}")
  targets=(--target "${targets[@]}")
fi
started=$SECONDS

# Everything else needs the packages (python3 among them), so they come first.
scripts/install-deps.sh
# An include against the order in docs/architecture.md fails before anything is built.
python3 scripts/check_includes.py
source scripts/lib/services.sh

cmake --preset "$preset" >/dev/null
case "$preset" in
  default) build_dir=build ;;
  asan) build_dir=build-asan ;;
  tsan) build_dir=build-tsan ;;
esac
cmake --build "$build_dir" "${targets[@]}"
echo "test.sh: built $preset in $((SECONDS - started)) s"
[ "$build_only" = 1 ] && exit 0

# Tests that need a sound server or a display find them through these variables. The
# end-to-end tests start their own, so a run of them alone needs none.
if [ "$e2e" = 0 ] || [ "${#labels[@]}" -ne 1 ]; then
  start_test_services
  trap stop_test_services EXIT
fi

# The end-to-end tests each take a slot of the resource "e2e" (tests/CMakeLists.txt).
e2e_jobs=${BRAIDWELL_E2E_JOBS:-3}
jobs=${BRAIDWELL_TEST_JOBS:-$(nproc)}
[ "$e2e" = 1 ] && [ "${#labels[@]}" -eq 1 ] && jobs=${BRAIDWELL_TEST_JOBS:-$e2e_jobs}
resources="$PWD/$build_dir/test-resources.json"
printf '{"version":{"major":1,"minor":0},"local":[{"e2e":[{"id":"slots","slots":%d}]}]}\n' "$e2e_jobs" >"$resources"

# The tests that open audio devices give RtAudio's libpulse a runtime folder in the build
# folder: without one it makes a new one in /tmp for each HOME a test makes and removes.
export PULSE_RUNTIME_PATH="${PULSE_RUNTIME_PATH:-$PWD/$build_dir/pulse-runtime}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
# Reports from inside libjack and librtaudio are listed in tests/lsan.supp and tests/tsan.supp.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-16}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}"
cd "$build_dir"
# libjack can deadlock inside jack_client_close while a client is opened and closed again
# quickly (RtAudio does so to count devices); a test caught in it times out, and only such a
# timeout is run again. A failed assertion is never repeated.
# Each test has its own time limit; this one bounds the whole run, so that a runner kept
# waiting by something outside any test still ends, showing what was left running.
limit=${BRAIDWELL_CTEST_LIMIT:-1800}
status=0
timeout --kill-after=30 "$limit" \
  ctest --output-on-failure -j "$jobs" --resource-spec-file "$resources" --repeat after-timeout:3 "${ctest_args[@]}" ||
  status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "test.sh: ctest did not finish within $limit s; processes still running:"
  ps -eo pid,ppid,etimes,args --forest | grep -v ' ps -eo' || true
fi
echo "test.sh: $preset finished with status $status after $((SECONDS - started)) s"
exit "$status"
