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
  pid=""
  trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; e2e_cleanup' EXIT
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

# Starts the program in the background with its output in $out; the command line given
# runs before it and must exec it (env, setpriv), so that pid is the program's. Sets pid.
start_program() {
  "$@" "$program" >"$out" 2>&1 &
  pid=$!
}

# The id of the program's window, once it shows (up to 60 s on a loaded machine).
wait_for_window() {
  local window=""
  for _ in $(seq 1 600); do
    window=$(xdotool search --all --pid "$pid" --name '^Braidwell$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && { echo "$window"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits until the program's JACK output ports exist: its stream runs (up to 60 s).
wait_for_ports() {
  local ports=0
  for _ in $(seq 1 600); do
    ports=$(jack_lsp 2>/dev/null | grep -c '^RtApiJack[^:]*:outport')
    [ "$ports" -ge 2 ] && return 0
    sleep 0.1
  done
  return 1
}

# Asks the window to close and returns the program's exit status (fails after 10 s).
close_and_wait() {
  "$send_wm_delete" "$1" >/dev/null
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      local status=$?
      pid=""
      return "$status"
    fi
    sleep 0.1
  done
  return 124
}

# Waits for the program to end on its own and returns its exit status (fails after 60 s).
wait_for_exit() {
  for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      local status=$?
      pid=""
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
