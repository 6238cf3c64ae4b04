# Services the tests and headless runs need: a JACK server with the dummy driver
# (the machine has no sound card) and an X server (Xvfb) with Mesa's software GL.
# Sourced by scripts/test.sh and scripts/run.sh.

BW_STARTED_JACK_PID=""
BW_STARTED_XVFB_PID=""

# Starts a JACK dummy server unless one already answers. Exports BRAIDWELL_JACK=1
# when a server is reachable.
start_jack() {
  if command -v jack_lsp >/dev/null 2>&1 && jack_lsp >/dev/null 2>&1; then
    export BRAIDWELL_JACK=1
    return 0
  fi
  command -v jackd >/dev/null 2>&1 || return 0
  local name=${JACK_DEFAULT_SERVER:-default}
  jackd -n "$name" --no-realtime -d dummy -r 44100 -p 256 >"${TMPDIR:-/tmp}/braidwell-jackd-$name.log" 2>&1 &
  BW_STARTED_JACK_PID=$!
  for _ in $(seq 1 50); do
    if jack_lsp >/dev/null 2>&1; then
      export BRAIDWELL_JACK=1
      return 0
    fi
    sleep 0.1
  done
  echo "services: the JACK dummy server did not start; see ${TMPDIR:-/tmp}/braidwell-jackd-$name.log" >&2
}

# Starts Xvfb on a free display unless DISPLAY already answers.
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  command -v Xvfb >/dev/null 2>&1 || return 0
  local display
  for display in $(seq 91 120); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] && continue
    Xvfb ":$display" -screen 0 1920x1440x24 -nolisten tcp >"${TMPDIR:-/tmp}/braidwell-xvfb.log" 2>&1 &
    BW_STARTED_XVFB_PID=$!
    export DISPLAY=":$display"
    for _ in $(seq 1 50); do
      xdpyinfo >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    echo "services: Xvfb did not start on :$display" >&2
    return 0
  done
}

start_test_services() {
  # A server of the run's own: another run on the machine can neither see the ports this
  # one's tests make nor stop the server under it.
  export JACK_DEFAULT_SERVER="braidwell-test-$$"
  start_jack
  start_xvfb
  export LIBGL_ALWAYS_SOFTWARE=1
  # A JACK client that finds no server must fail, not start one of its own.
  export JACK_NO_START_SERVER=1
}

stop_test_services() {
  if [ -n "$BW_STARTED_JACK_PID" ]; then
    kill "$BW_STARTED_JACK_PID" 2>/dev/null || true
    wait "$BW_STARTED_JACK_PID" 2>/dev/null || true
    BW_STARTED_JACK_PID=""
    rm -f "${TMPDIR:-/tmp}/braidwell-jackd-${JACK_DEFAULT_SERVER:-}.log"
  fi
  if [ -n "$BW_STARTED_XVFB_PID" ]; then
    kill "$BW_STARTED_XVFB_PID" 2>/dev/null || true
    wait "$BW_STARTED_XVFB_PID" 2>/dev/null || true
    BW_STARTED_XVFB_PID=""
  fi
}
