# Shared by the side-by-side scripts of bench/peers: sourced, not run.

# Renders each engine named after WORKLOAD with its command from the associative array
# `commands` (its output in $work/out/<engine>.wav), checks every output with the
# harness's check_wav.py, times those that passed with hyperfine and prints the lines of
# peer_factors.py. Needs harness, seconds and work set; with PIN=<cpu> every command runs
# on that one core (taskset). The RUNS (3) timed runs of each engine are interleaved: each
# round runs every engine once, one after the other, so that a change of the machine's
# speed while it times (a shared virtual machine moves between speeds about 2x apart within
# seconds) falls on all of them alike; the lines give the median and the best run of each.
# Usage: time_side_by_side WORKLOAD ENGINE...
time_side_by_side() {
  local workload=$1 engine args=()
  shift
  if [ -n "${PIN:-}" ]; then
    for engine in "$@"; do commands[$engine]="taskset -c $PIN ${commands[$engine]}"; done
  fi
  for engine in "$@"; do
    if ! eval "${commands[$engine]}" >"$work/out/$engine.log" 2>&1; then
      echo "$workload $engine: the render failed, see $work/out/$engine.log"
      continue
    fi
    if ! python3 "$harness/check_wav.py" --expect-seconds "$seconds" "$work/out/$engine.wav"; then
      echo "$workload $engine: its output failed the check"
      continue
    fi
    args+=(-n "$engine" "${commands[$engine]}")
  done
  [ "${#args[@]}" -gt 0 ] || { echo "$workload: no engine rendered"; return 1; }
  local t0 b0
  t0=$(date +%s.%N)
  b0=$(busy_jiffies)
  local round
  rm -f "$work/$workload".r*.json
  # The verification renders above were each engine's warm-up.
  for round in $(seq 1 "${RUNS:-3}"); do
    hyperfine -N --style basic --runs 1 --export-json "$work/$workload.r$round.json" "${args[@]}" >/dev/null
  done
  LOAD_WINDOW="$t0 $(date +%s.%N) $b0 $(busy_jiffies)" \
    python3 bench/peers/peer_factors.py "$work/$workload.r*.json" "$seconds" "$workload" "$@"
}

# The machine's busy time so far, in clock ticks (user, nice, system, irq, softirq).
busy_jiffies() {
  awk '/^cpu /{print $2 + $3 + $4 + $7 + $8}' /proc/stat
}

# The engines among ENGINE... whose program (the first word of its command in
# `commands`) is installed, into the array `installed`; a line for each one that is not.
# Usage: find_installed WORKLOAD ENGINE...
find_installed() {
  local workload=$1 engine
  shift
  installed=()
  for engine in "$@"; do
    if command -v "${commands[$engine]%% *}" >/dev/null 2>&1; then
      installed+=("$engine")
    else
      echo "$workload $engine: not installed"
    fi
  done
}
