# Services the tests and headless runs need: a JACK server with the dummy driver
# (the machine has no sound card) and an X server (Xvfb) with Mesa's software GL.
# Sourced by scripts/test.sh and scripts/run.sh. Each service's log is removed when the
# service is stopped; a service that fails to start keeps its log, and says where.

BW_STARTED_JACK_PID=""
BW_JACK_HOLDER_PID=""
BW_STARTED_XVFB_PID=""
BW_JACK_NAME=""
BW_JACK_LOG=""
BW_XVFB_LOG=""

# Real-time scheduling for the dummy servers where the machine allows it: on a loaded
# machine the cycles of a server without it, and of its clients, come late and are
# dropped, and every dropped cycle is a gap in what the program plays and the tests
# record. Where it is not allowed the servers run without.
jack_scheduling() {
  if chrt -f 1 true 2>/dev/null; then echo "-R -P 70"; else echo "--no-realtime"; fi
}

# Whether a JACK server of this name answers. Never starts one.
jack_answers() {
  JACK_DEFAULT_SERVER=$1 JACK_NO_START_SERVER=1 timeout -k 2 20 jack_lsp >/dev/null 2>&1
}

# Starts jackd named $1 and waits until it answers (up to 20 s on a loaded machine).
# Returns 1 when it exits or stays silent; its log is then kept.
launch_jackd() {
  local name=$1
  local log="${TMPDIR:-/tmp}/braidwell-jackd-$name.log"
  # shellcheck disable=SC2046
  jackd -n "$name" $(jack_scheduling) -d dummy -r 44100 -p 256 >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 200); do
    if jack_answers "$name"; then
      BW_STARTED_JACK_PID=$pid
      BW_JACK_NAME=$name
      BW_JACK_LOG=$log
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}

# JACK keeps the servers of a machine in a registry in shared memory with room for eight.
# A server that dies without shutting down keeps its entry until a server of the same
# name starts, so with entries of gone servers under other names the registry fills and
# no server starts ("Too many servers already active"). jackd dies so whenever it is
# killed outright, and sometimes when stopped after one of its clients was killed (it
# writes to the dead client's socket and SIGPIPE ends it). Starting a server under the
# gone server's name and stopping it cleanly frees the entry.
free_jack_entry() {
  local name=$1 pid
  jack_answers "$name" && return 0
  jackd -n "$name" --no-realtime -d dummy -r 44100 -p 256 >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 50); do
    jack_answers "$name" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

reclaim_gone_jack_servers() {
  local registry=/dev/shm/jack-shm-registry name
  [ -r "$registry" ] || return 0
  for name in $(python3 -c '
import re, sys
data = open(sys.argv[1], "rb").read(16384)
for m in re.finditer(rb"jack-%d:([^:\x00/]{1,200}):" % int(sys.argv[2]), data):
    print(m.group(1).decode("ascii", "replace"))
' "$registry" "$(id -u)" 2>/dev/null | sort -u); do
    # A name of the pool is freed only by whoever holds its lock: its holder may be
    # starting its server this moment.
    if [ -e "$BW_JACK_LOCKS/$name.lock" ]; then
      (flock -n 9 || exit 0; free_jack_entry "$name") 9>>"$BW_JACK_LOCKS/$name.lock"
    else
      free_jack_entry "$name"
    fi
  done
  echo "services: freed the JACK registry entries of servers that were gone" >&2
}

# --- JACK server names shared by the whole machine ---------------------------------
# Every server the tests start takes a name from this pool. The registry has room for
# eight servers a machine and several runs share the machine (each run's own server and
# each end-to-end test's), so the names are few and each is held, while its server runs,
# by a lock file beside the registry: the lock's holder (flock) runs the server as its
# child. Both die with their parent (--pdeathsig), so a run killed outright drops its
# locks and its servers with them, and the next server of the name takes over the
# registry entry the killed one left. One name is left for JACK users outside the tests.
BW_JACK_POOL=${BRAIDWELL_JACK_POOL:-7}
BW_JACK_LOCKS=/dev/shm/braidwell-jack-names
BW_LOCK_BUSY=75  # flock's status when the name is taken

# Starts jackd named $1 under its lock and waits until it answers (up to 20 s on a loaded
# machine). Returns 2 when another run holds the name, 1 when the server failed (its log
# is kept); on success sets BW_STARTED_JACK_PID, BW_JACK_HOLDER_PID, BW_JACK_NAME and
# BW_JACK_LOG.
launch_locked_jackd() {
  local name=$1 holder status child
  local log="${TMPDIR:-/tmp}/braidwell-jackd-$name.log"
  local lock="$BW_JACK_LOCKS/$name.lock"
  mkdir -p "$BW_JACK_LOCKS" 2>/dev/null && chmod 1777 "$BW_JACK_LOCKS" 2>/dev/null
  : >>"$lock" 2>/dev/null
  # shellcheck disable=SC2046
  setpriv --pdeathsig KILL flock -n -o -E "$BW_LOCK_BUSY" "$lock" \
    setpriv --pdeathsig KILL jackd -n "$name" $(jack_scheduling) -d dummy -r 44100 -p 256 >"$log" 2>&1 &
  holder=$!
  for _ in $(seq 1 200); do
    if ! kill -0 "$holder" 2>/dev/null; then
      wait "$holder" 2>/dev/null
      status=$?
      [ "$status" -eq "$BW_LOCK_BUSY" ] && { rm -f "$log"; return 2; }
      return 1
    fi
    # Only a holder with a child got the lock (its child is the server under it): until
    # then a server answering under the name is another run's, which took the name a
    # moment before, and this run's flock is about to say so.
    child=$(cut -d ' ' -f 1 "/proc/$holder/task/$holder/children" 2>/dev/null)
    if [ -n "$child" ] && jack_answers "$name" && kill -0 "$child" 2>/dev/null; then
      BW_STARTED_JACK_PID=$child
      BW_JACK_HOLDER_PID=$holder
      BW_JACK_NAME=$name
      BW_JACK_LOG=$log
      return 0
    fi
    sleep 0.1
  done
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  return 1
}

# Starts a JACK server under the first free name of the pool, waiting up to $1 seconds
# (600 by default) while every name is taken. Exports JACK_DEFAULT_SERVER and
# BRAIDWELL_JACK=1 once it answers; returns 1 when none came free or none would start.
start_pooled_jack() {
  local deadline=$((SECONDS + ${1:-600})) n name status reclaimed="" said=""
  command -v jackd >/dev/null 2>&1 || return 1
  while :; do
    for n in $(seq 1 "$BW_JACK_POOL"); do
      name="braidwell-test-$n"
      jack_answers "$name" && continue  # a server started without the locks
      launch_locked_jackd "$name"
      status=$?
      if [ "$status" -eq 0 ]; then
        export JACK_DEFAULT_SERVER=$name BRAIDWELL_JACK=1
        return 0
      fi
      [ "$status" -eq 2 ] && continue
      # The registry is full of entries of servers that are gone: free them, once.
      if [ -z "$reclaimed" ] && grep -q "Too many servers" "${TMPDIR:-/tmp}/braidwell-jackd-$name.log" 2>/dev/null; then
        reclaimed=1
        reclaim_gone_jack_servers
      fi
    done
    [ "$SECONDS" -lt "$deadline" ] || return 1
    [ -n "$said" ] || { echo "services: every JACK server name of the pool is taken; waiting for one" >&2; said=1; }
    sleep 1
  done
}

# Stops the server start_pooled_jack started and drops its lock. A server that did not
# shut down cleanly left its registry entry behind: it is freed under the lock.
stop_pooled_jack() {
  [ -n "$BW_JACK_HOLDER_PID" ] || return 0
  local status=0
  kill "$BW_STARTED_JACK_PID" 2>/dev/null || true
  wait "$BW_JACK_HOLDER_PID" 2>/dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    (flock -n 9 || exit 0; free_jack_entry "$BW_JACK_NAME") 9>>"$BW_JACK_LOCKS/$BW_JACK_NAME.lock"
  fi
  [ -n "$BW_JACK_LOG" ] && rm -f "$BW_JACK_LOG"
  BW_STARTED_JACK_PID=""
  BW_JACK_HOLDER_PID=""
  BW_JACK_LOG=""
}

# Starts a JACK server named $1, freeing the entries of gone servers when the registry
# is full. Exports BRAIDWELL_JACK=1 once it answers.
start_named_jack() {
  local name=$1
  if launch_jackd "$name"; then
    export BRAIDWELL_JACK=1
    return 0
  fi
  if grep -q "Too many servers" "${TMPDIR:-/tmp}/braidwell-jackd-$name.log" 2>/dev/null; then
    reclaim_gone_jack_servers
    if launch_jackd "$name"; then
      export BRAIDWELL_JACK=1
      return 0
    fi
  fi
  return 1
}

# Starts a JACK dummy server unless one already answers (JACK_DEFAULT_SERVER, or JACK's
# own default name). Exports BRAIDWELL_JACK=1 when a server is reachable.
start_jack() {
  local name=${JACK_DEFAULT_SERVER:-default}
  if command -v jack_lsp >/dev/null 2>&1 && jack_answers "$name"; then
    export BRAIDWELL_JACK=1
    return 0
  fi
  command -v jackd >/dev/null 2>&1 || return 0
  start_named_jack "$name" && return 0
  echo "services: the JACK dummy server did not start; see ${TMPDIR:-/tmp}/braidwell-jackd-$name.log" >&2
}

# Whether the X server of $DISPLAY takes a client.
display_answers() {
  xdpyinfo >/dev/null 2>&1
}

# Starts Xvfb on a free display and exports DISPLAY once a client can connect. Xvfb picks
# the display itself and says which once it accepts connections: a display guessed from
# the lock files may be taken by another run's server at the same moment, whose end would
# then take this run's display away. Returns 1 when no server came up; its log is kept.
# -noreset: by default the server resets itself whenever its last client leaves, and a
# client connecting during the reset is refused ("Failed to open display"); a test that
# starts the program again after it ended, or a screenshot taken just after one, met it
# a few times in a hundred.
launch_xvfb() {
  local log="${TMPDIR:-/tmp}/braidwell-xvfb-$$.log"
  local number="${TMPDIR:-/tmp}/braidwell-xvfb-$$.display"
  : >"$number"
  Xvfb -displayfd 3 -screen 0 1920x1440x24 -nolisten tcp -noreset 3>"$number" >"$log" 2>&1 &
  BW_STARTED_XVFB_PID=$!
  BW_XVFB_LOG=$log
  local i
  for i in $(seq 1 200); do
    if [ -s "$number" ] && [ "$(wc -l <"$number")" -ge 1 ]; then
      export DISPLAY=":$(head -n 1 "$number")"
      rm -f "$number"
      # A client must get in before the display is handed out.
      for i in $(seq 1 100); do
        display_answers && return 0
        kill -0 "$BW_STARTED_XVFB_PID" 2>/dev/null || break
        sleep 0.1
      done
      echo "services: Xvfb on $DISPLAY takes no client; see $log" >&2
      break
    fi
    kill -0 "$BW_STARTED_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number"
  kill "$BW_STARTED_XVFB_PID" 2>/dev/null
  wait "$BW_STARTED_XVFB_PID" 2>/dev/null
  BW_STARTED_XVFB_PID=""
  unset DISPLAY
  return 1
}

# Starts Xvfb unless DISPLAY already answers (the headless runs of scripts/run.sh; the
# tests pass "own" and always get a server of their own, which nothing else can end).
start_xvfb() {
  if [ "${1:-}" != own ] && [ -n "${DISPLAY:-}" ] && display_answers; then
    return 0
  fi
  command -v Xvfb >/dev/null 2>&1 || return 0
  launch_xvfb && return 0
  launch_xvfb && return 0
  echo "services: Xvfb did not start; see $BW_XVFB_LOG" >&2
  BW_XVFB_LOG=""
  return 0
}

start_test_services() {
  # A server of the run's own, under a name of the machine's pool: another run can
  # neither see the ports this one's tests make nor stop the server under it.
  if command -v jackd >/dev/null 2>&1; then
    start_pooled_jack 600 ||
      echo "services: no JACK dummy server could be started; see ${TMPDIR:-/tmp}/braidwell-jackd-braidwell-test-*.log" >&2
  fi
  start_xvfb own
  export LIBGL_ALWAYS_SOFTWARE=1
  # A JACK client that finds no server must fail, not start one of its own.
  export JACK_NO_START_SERVER=1
}

stop_test_services() {
  stop_pooled_jack
  if [ -n "$BW_STARTED_JACK_PID" ]; then
    local status=0
    kill "$BW_STARTED_JACK_PID" 2>/dev/null || true
    wait "$BW_STARTED_JACK_PID" 2>/dev/null || status=$?
    BW_STARTED_JACK_PID=""
    # A server that did not shut down cleanly left its registry entry behind.
    [ "$status" -eq 0 ] || free_jack_entry "$BW_JACK_NAME"
    [ -n "$BW_JACK_LOG" ] && rm -f "$BW_JACK_LOG"
    BW_JACK_LOG=""
  fi
  if [ -n "$BW_STARTED_XVFB_PID" ]; then
    # A server that ended before its run did took the display from the tests after it.
    if ! kill -0 "$BW_STARTED_XVFB_PID" 2>/dev/null; then
      echo "services: Xvfb on $DISPLAY ended during the run; its log:" >&2
      cat "$BW_XVFB_LOG" >&2 2>/dev/null || true
    fi
    kill "$BW_STARTED_XVFB_PID" 2>/dev/null || true
    wait "$BW_STARTED_XVFB_PID" 2>/dev/null || true
    BW_STARTED_XVFB_PID=""
    [ -n "$BW_XVFB_LOG" ] && rm -f "$BW_XVFB_LOG"
    BW_XVFB_LOG=""
  fi
}
