# Shared by the end-to-end scripts: the program under a display and the JACK server of
# scripts/test.sh, watched and closed the way a user would.
# Callers set: program, send_wm_delete, work (a temporary folder), and call e2e_init.

# Message boxes are recorded instead of shown (see stubs/zenity).
e2e_init() {
  export PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/stubs:$PATH"
  export BRAIDWELL_ZENITY_LOG="$work/zenity.log"
  : >"$BRAIDWELL_ZENITY_LOG"
  # Each run has a HOME of its own; the software renderer's compiled shaders are shared.
  export MESA_SHADER_CACHE_DIR="$work/mesa-shader-cache"
  started_pids=()
  # Whatever happens, no program outlives the test.
  trap 'for p in "${started_pids[@]}"; do kill -9 "$p" 2>/dev/null; done; e2e_cleanup' EXIT
}

e2e_cleanup() {
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}

fail() {
  echo "FAILED: $*"
  [ -n "${out:-}" ] && [ -f "$out" ] && { echo "--- program output:"; cat "$out"; }
  exit 1
}

# Starts the program in the background with its output in the file $1; the command line
# after it runs before the program and must exec it (env, setpriv), so that pid is the
# program's. Sets pid.
start_program() {
  local output=$1
  shift
  "$@" "$program" >"$output" 2>&1 &
  pid=$!
  started_pids+=("$pid")
}

# The id of the window of program $1, once it shows (up to 120 s on a loaded machine).
wait_for_window() {
  local window=""
  for _ in $(seq 1 1200); do
    window=$(xdotool search --all --pid "$1" --name '^Braidwell$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && { echo "$window"; return 0; }
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits until at least $1 JACK output ports of the program exist (2 per running program):
# their streams run (up to 120 s).
wait_for_ports() {
  local ports=0
  for _ in $(seq 1 1200); do
    ports=$(jack_lsp 2>/dev/null | grep -c '^RtApiJack[^:]*:outport')
    [ "$ports" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Asks window $1 to close and returns the exit status of program $2 (124 after 30 s).
close_and_wait() {
  "$send_wm_delete" "$1" >/dev/null
  wait_for_exit "$2" 300
}

# Once a program has been waited for, its pid may be reused by another process.
forget_pid() {
  local kept=() p
  for p in "${started_pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  started_pids=("${kept[@]}")
}

# Waits for program $1 to end and returns its exit status (124 after $2 tenths of a
# second, 60 s by default).
wait_for_exit() {
  for _ in $(seq 1 "${2:-600}"); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      local status=$?
      forget_pid "$1"
      return "$status"
    fi
    sleep 0.1
  done
  return 124
}

# Every file and folder under a path with its content's checksum and its mode: two
# listings are equal when nothing was changed, added or removed.
snapshot() {
  (cd "$1" && find . -printf '%p %y %m\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

# A command prefix that runs the program as a user to whom permission bits apply: root
# would write through them, so it gives up its power to override them.
plain_user=()
if [ "$(id -u)" -eq 0 ]; then
  plain_user=(setpriv --bounding-set -dac_override,-dac_read_search,-fowner,-linux_immutable)
fi
