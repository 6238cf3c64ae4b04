# Shared by the end-to-end scripts: the program under a display and a JACK server of the
# test's own, watched and closed the way a user would.
# Callers set: program, send_wm_delete, work (a temporary folder), and call e2e_init.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/services.sh"
# The JACK tools the scripts call, each given at most 20 s: a client caught in the JACK
# library's start-up never answers, and the loops that call them try again.
jack_lsp() { timeout -k 2 20 jack_lsp "$@"; }
jack_connect() { timeout -k 2 20 jack_connect "$@"; }
jack_disconnect() { timeout -k 2 20 jack_disconnect "$@"; }

# Message boxes are recorded instead of shown (see stubs/zenity), unless an argument is
# --real-dialogs. Each test has an X display and a JACK server of its own (--display-only:
# no server), so tests run side by side: the server takes a name of the machine's pool
# (see scripts/lib/services.sh), waiting while every name is taken.
e2e_init() {
  local real_dialogs="" display_only=""
  for argument in "$@"; do
    case "$argument" in
      --real-dialogs) real_dialogs=1 ;;
      --display-only) display_only=1 ;;
    esac
  done
  if [ -z "$real_dialogs" ]; then
    export PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/stubs:$PATH"
    export BRAIDWELL_ZENITY_LOG="$work/zenity.log"
    : >"$BRAIDWELL_ZENITY_LOG"
  fi
  # Each run has a HOME of its own, and its data folder in HOME/.local/share, whatever
  # the runner's XDG_DATA_HOME says; the software renderer's compiled shaders are shared.
  unset XDG_DATA_HOME
  export MESA_SHADER_CACHE_DIR="$work/mesa-shader-cache"
  # ImageMagick's temporary files go with the test's folder: a convert killed midway (its
  # reader gone) cannot remove its own.
  export MAGICK_TMPDIR="$work"
  # So does the sound library's runtime folder: without it, libpulse (which RtAudio asks
  # for its devices) makes one in /tmp, linked from a HOME that goes with the test.
  export PULSE_RUNTIME_PATH="$work/pulse-runtime"
  started_pids=()
  # A program that crashes leaves a core, whose stacks a failure prints.
  ulimit -c unlimited 2>/dev/null || true
  # Whatever happens, no program outlives the test, and its services go after it.
  trap 'e2e_status=$?; kill_started; e2e_keep_failed "$e2e_status"; e2e_cleanup' EXIT
  unset DISPLAY BRAIDWELL_JACK
  start_xvfb own
  [ -n "${DISPLAY:-}" ] || fail "no X display could be started"
  # The software renderer draws with two threads, not one per core: tests run side by
  # side, and on a many-core machine each program's bursts of threads would crowd out the
  # others' frames and the JACK servers' cycles.
  export LIBGL_ALWAYS_SOFTWARE=1 JACK_NO_START_SERVER=1 LP_NUM_THREADS=${LP_NUM_THREADS:-2}
  if [ -z "$display_only" ]; then
    start_pooled_jack 900 || fail "no JACK server of the pool could be started within 15 minutes"
  fi
  echo "services: display $DISPLAY, JACK server ${JACK_DEFAULT_SERVER:-none}"
}

# A failed test's screenshots, recordings, program output, data folder logs and JACK
# server log are kept in
# $BRAIDWELL_E2E_KEEP/<script>-<pid>/ when that names a folder (screenshots as PNG), so
# the failure can be looked at after the run.
e2e_keep_failed() {
  [ "$1" -ne 0 ] && [ -n "${BRAIDWELL_E2E_KEEP:-}" ] && [ -d "${work:-}" ] || return 0
  local kept f
  kept="$BRAIDWELL_E2E_KEEP/$(basename "$0" .sh)-$$"
  mkdir -p "$kept" || return 0
  for f in "$work"/*.ppm; do
    [ -f "$f" ] && convert "$f" "$kept/$(basename "$f" .ppm).png" 2>/dev/null
  done
  cp "$work"/*.txt "$work"/*.log "$work"/*.wav "$kept/" 2>/dev/null
  cp -r "$work"/home/.local/share/braidwell/logs "$kept/" 2>/dev/null
  # The test's JACK server: its log, and the ports it had at the end.
  [ -n "${BW_JACK_LOG:-}" ] && cp "$BW_JACK_LOG" "$kept/jackd.log" 2>/dev/null
  [ -n "${JACK_DEFAULT_SERVER:-}" ] && jack_lsp >"$kept/jack_ports.txt" 2>&1
  echo "kept the failed test's screenshots and logs in $kept"
  return 0
}

# Whether process $1 is still a child of this script. The machine's process ids are few
# (32,768) and other engineers' builds use them up within minutes, so the id of a process
# that has ended soon names another one: another test's JACK server or program, which a
# kill or a wait by the id alone would then hit.
our_child() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # past the command name
  set -- $stat       # state, parent, ...
  [ "$2" = "$$" ]
}
# Kills what the test started and is still running.
kill_started() {
  local p
  for p in "${started_pids[@]}"; do
    our_child "$p" && kill -9 "$p" 2>/dev/null
  done
}

e2e_cleanup() {
  stop_test_services
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}

# The data folder and the program's session logs, for scripts whose HOME is $work/home.
data() { echo "$work/home/.local/share/braidwell"; }
session_log() { cat "${work:-}"/home/.local/share/braidwell/logs/session_*.log 2>/dev/null; }
# The program's snapshots in the autosaves folder, one name a line, oldest first.
snapshot_names() { ls -A "$(data)/autosaves" 2>/dev/null | grep -E '^[0-9]+_.+\.patch$' | sort -n; }
# Fails, naming the step STEP, unless the autosaves folder holds COUNT snapshots.
# Usage: expect_snapshots COUNT STEP
expect_snapshots() {
  local count
  count=$(snapshot_names | wc -l)
  echo "$2: $count snapshots"
  [ "$count" -eq "$1" ] || fail "$2: autosaves holds $count snapshots, expected $1: $(snapshot_names | paste -sd ' ')"
}
# Waits up to 10 s until the autosaves folder holds COUNT snapshots: wait_for_snapshots COUNT
wait_for_snapshots() {
  for _ in $(seq 1 40); do
    [ "$(snapshot_names | wc -l)" -ge "$1" ] && return 0
    sleep 0.25
  done
  return 1
}
# Fails, naming the step STEP, unless program/session.json names the file FILE and the
# project PROJECT (real paths; "null" for none; no session record at all counts as both
# null). Usage: expect_session FILE PROJECT STEP
expect_session() {
  python3 - "$(data)/program/session.json" "$1" "$2" <<'PY' ||
import json, os, sys
path, file, project = sys.argv[1:4]
record = json.load(open(path)) if os.path.exists(path) else {"file": None, "project_path": None}
want = [None if v == "null" else os.path.realpath(v) for v in (file, project)]
sys.exit(0 if [record.get("file"), record.get("project_path")] == want else 1)
PY
    fail "$3: the session record is '$(cat "$(data)/program/session.json" 2>/dev/null)', expected file $1 and project $2"
}
# Waits up to 10 s (or $3 seconds) until the session log holds at least $1 lines with $2.
wait_for_log() {
  for _ in $(seq 1 $((${3:-10} * 4))); do
    [ "$(session_log | grep -c -- "$2")" -ge "$1" ] && return 0
    sleep 0.25
  done
  return 1
}
# Waits until the program has connected its MIDI In to the JACK MIDI port $1 (a MIDI
# connection opens a JACK client of its own, which a loaded machine can take many
# seconds to make); fails at once when the program says the connection failed.
wait_for_midi_connection() {
  for _ in $(seq 1 120); do
    session_log | grep -q -- "MIDI connected to: $1" && return 0
    session_log | grep -q -- "MIDI connection failed: $1" && fail "MIDI In could not connect to $1"
    sleep 0.25
  done
  fail "MIDI In did not open the sequencer's port $1 within 30 s"
}
# The file dialog: a zenity of our own in $work/dialog, put first on the program's PATH
# (start_program "$out" env PATH="$work/dialog:$PATH"). It writes its arguments, a line
# each, to $work/dialog/log and answers a file selection with $work/dialog/answer, the
# name a user would type. Usage: fake_file_dialog ANSWER
fake_file_dialog() {
  mkdir -p "$work/dialog"
  cat >"$work/dialog/zenity" <<'ZENITY'
#!/bin/sh
dialog=$(dirname "$0")
printf '%s\n' "$@" >>"$dialog/log"
[ "$1" = --file-selection ] && cat "$dialog/answer"
exit 0
ZENITY
  chmod +x "$work/dialog/zenity"
  printf '%s\n' "$1" >"$work/dialog/answer"
}
# The menu (the button at the top left), Save (its third row), of a project without a
# name yet: the file dialog is asked for one, and the project FILE is written within 10 s.
# Usage: menu_save FILE
menu_save() {
  xdotool mousemove --window "$window" 20 17 click 1
  settle menu
  xdotool mousemove --window "$window" 50 95 click 1
  park
  for _ in $(seq 1 40); do
    [ -s "$1" ] && break
    sleep 0.25
  done
  grep -qx -- --save "$work/dialog/log" 2>/dev/null || fail "Save did not ask the file dialog for a name to save as"
  [ -s "$1" ] || fail "Save wrote no '$1'"
}
# The pointer out of the way, over empty canvas.
park() { xdotool mousemove --window "$window" 1300 1000; }
# Adds a node through the node search as a user does: a double click at the pixel (X, Y),
# the search text typed, Enter; waits until the session log says the node of type TAG was
# added and the picture settles with the pointer parked. Usage: place X Y TEXT TAG
place() {
  local before
  before=$(session_log | grep -c "Added $4")
  xdotool mousemove --window "$window" "$1" "$2" click --repeat 2 --delay 120 1
  settle "search-$4"
  focus_window
  xdotool type --delay 80 "$3"
  settle "typed-$4"
  xdotool key Return
  wait_for_log $((before + 1)) "Added $4" || fail "the session log does not say 'Added $4'"
  park
  settle "placed-$4"
}
# As place, waiting for the session log's text LOGGED for the new node. The list as typed
# is kept as the screenshot "typed-TEXT" (spaces as "-"). Keys given after LOGGED are
# pressed before Return ("Down" takes the list's second row).
# Usage: place_logged X Y TEXT LOGGED [KEY...]
place_logged() {
  local before
  before=$(session_log | grep -c -- "$4")
  xdotool mousemove --window "$window" "$1" "$2" click --repeat 2 --delay 120 1
  settle "search-${3// /-}"
  focus_window
  xdotool type --delay 80 "$3"
  sleep 0.5
  shot "typed-${3// /-}"
  [ $# -gt 4 ] && xdotool key --delay 200 "${@:5}"
  xdotool key Return
  wait_for_log $((before + 1)) "$4" || fail "the session log does not say '$4'"
  park
}
# Settings for a fresh HOME ($1) that show the default patch's hidden nodes.
show_hidden_nodes() {
  mkdir -p "$1/.local/share/braidwell/program"
  printf '{"show_hidden_nodes":true}\n' >"$1/.local/share/braidwell/program/settings.json"
}

fail() {
  echo "FAILED: $*"
  if [ -n "${DISPLAY:-}" ] && ! xdpyinfo >/dev/null 2>&1; then
    echo "--- the X server of $DISPLAY takes no client now"
  fi
  [ -n "${out:-}" ] && [ -f "$out" ] && { echo "--- program output:"; cat "$out"; }
  # What the test's JACK server has connected now, and the last it said.
  if [ -n "${JACK_DEFAULT_SERVER:-}" ] && [ -n "${BW_STARTED_JACK_PID:-}" ] && kill -0 "$BW_STARTED_JACK_PID" 2>/dev/null; then
    echo "--- JACK ports and connections:"
    timeout -k 2 10 jack_lsp -c 2>&1 | head -n 80
    [ -n "${BW_JACK_LOG:-}" ] && [ -f "$BW_JACK_LOG" ] && { echo "--- the JACK server's log, its end:"; tail -n 30 "$BW_JACK_LOG"; }
  fi
  local f
  for f in "${work:-}"/home/.local/share/braidwell/logs/session_*.log; do
    [ -f "$f" ] && { echo "--- session log:"; cat "$f"; }
  done
  exit 1
}

# A left-button drag as a quick hand makes it: drag X0 Y0 X1 Y1, the pointer brought to
# the start and still for a moment, then moved in five steps 50 ms apart. The program
# takes the events in order with their own places, however slow its frames, so no step
# needs to wait for a frame.
drag() {
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.2
  xdotool mousedown 1
  for step in 1 2 3 4 5; do
    sleep 0.05
    xdotool mousemove --window "$window" $(($1 + ($3 - $1) * step / 5)) $(($2 + ($4 - $2) * step / 5))
  done
  xdotool mouseup 1
  sleep 0.5
}

# A drag of a control that captures the cursor (a knob, an envelope point), which moves
# by relative steps as a mouse moves it: a press at (X, Y), STEPS moves of (DX, DY) each
# a frame or more apart, the button held HOLD seconds more (0.3 by default), the release.
# The frame that takes the release shows the cursor again where the press was: the drag
# ends once the pointer is back there (up to 10 s), so that a move after it is not undone.
# Usage: captured_drag X Y DX DY STEPS [HOLD]
captured_drag() {
  local _ X Y WIDTH HEIGHT SCREEN WINDOW left top
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  for _ in $(seq 1 "$5"); do
    xdotool mousemove_relative -- "$3" "$4"
    sleep 0.2
  done
  sleep "${6:-0.3}"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  left=$X
  top=$Y
  xdotool mouseup 1
  for _ in $(seq 1 50); do
    sleep 0.2
    eval "$(xdotool getmouselocation --shell)"
    [ "$((X - left))" -eq "$1" ] && [ "$((Y - top))" -eq "$2" ] && break
  done
  sleep 0.2
}

# A cable dragged from the output at (X0, Y0) to the input at (X1, Y1); waits until the
# session log says one more cable was made.
cable_by_drag() {
  local cables
  cables=$(session_log | grep -c "Connected ")
  drag "$@"
  wait_for_log $((cables + 1)) "Connected " || fail "the session log does not say the nodes were cabled"
}
# The same, then waits until the picture settles with the pointer parked.
drag_cable() {
  cable_by_drag "$@"
  park
  settle cabled
}

# Starts the program in the background with its output in the file $1; the command line
# after it runs before the program and must exec it (env, setpriv), so that pid is the
# program's. Sets pid and program_output.
start_program() {
  local output=$1
  shift
  "$@" "$program" >"$output" 2>&1 &
  pid=$!
  program_output=$output
  started_pids+=("$pid")
}

# The id of the window of program $1 titled $2 (Braidwell by default), once it shows
# (up to 120 s on a loaded machine).
wait_for_window() {
  local window=""
  for _ in $(seq 1 1200); do
    window=$(xdotool search --all --pid "$1" --name "^${2:-Braidwell}\$" 2>/dev/null | head -n 1)
    [ -n "$window" ] && { echo "$window"; return 0; }
    our_child "$1" || return 1
    sleep 0.1
  done
  return 1
}

# Waits until at least $1 JACK output ports of the program exist (2 per running program):
# their streams run (up to 120 s).
# A program whose device did not answer at start starts itself again with a new window:
# the window found then is the one to drive.
wait_for_ports() {
  local ports=0 again
  for _ in $(seq 1 1200); do
    ports=$(jack_lsp 2>/dev/null | grep -c '^RtApiJack[^:]*:outport')
    if [ "$ports" -ge "$1" ]; then
      if [ -n "${pid:-}" ] && [ -n "${window:-}" ]; then
        again=$(xdotool search --all --pid "$pid" --name '^Braidwell$' 2>/dev/null | head -n 1)
        [ -n "$again" ] && window=$again
      fi
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Sets the array ports to the first $2 JACK ports of the program whose names start with
# $1 (outport or inport), waiting up to 20 s for them: the device registers the stream's
# outputs first and its inputs a moment later, which on a loaded machine can be after a
# test has seen the outputs.
# Usage: program_ports inport|outport COUNT
program_ports() {
  for _ in $(seq 1 40); do
    mapfile -t ports < <(jack_lsp 2>/dev/null | grep "^RtApiJack[^:]*:$1" | head -n "$2")  # names hold spaces
    [ "${#ports[@]}" -ge "$2" ] && return 0
    sleep 0.5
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
    if ! our_child "$1"; then
      wait "$1"
      local status=$?
      forget_pid "$1"
      case $status in 131|132|133|134|135|136|139|159) print_core_stacks "$1" ;; esac  # a core's signals
      return "$status"
    fi
    sleep 0.1
  done
  return 124
}

# The core file program $1 left when a signal ended it, wherever the kernel's
# core_pattern puts one (relative: the folder the test runs in); none when the kernel
# hands cores to a program of its own.
core_file_of() {
  local pattern file
  pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null) || return 1
  [ -n "$pattern" ] && [[ $pattern != \|* ]] || return 1
  if [[ $pattern != *%p* ]] && [ "$(cat /proc/sys/kernel/core_uses_pid 2>/dev/null)" = 1 ]; then
    pattern="$pattern.$1"
  fi
  pattern=${pattern//%p/$1}
  pattern=$(sed 's/%./*/g' <<<"$pattern")
  [[ $pattern == /* ]] || pattern="$PWD/$pattern"
  for file in $pattern; do
    [ -f "$file" ] && { echo "$file"; return 0; }
  done
  return 1
}
# Prints every thread's stack from the core program $1 left (with gdb, when both are
# there), then removes the core.
print_core_stacks() {
  local core
  core=$(core_file_of "$1") || { echo "--- program $1 ended by a signal; no core file was found"; return 0; }
  if command -v gdb >/dev/null 2>&1; then
    echo "--- the stacks in $core:"
    timeout 120 gdb -batch -nx -ex "thread apply all bt 40" "$program" "$core" 2>&1 |
      grep -v '^\[New LWP\|^warning: ' | head -n 400
  fi
  rm -f "$core"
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

# The start of a window-watching script, called with its arguments PROGRAM
# SEND_WM_DELETE SOURCE_DIR: the theme is ochre; work is a new temporary folder and out
# the program's output; the test's display and JACK server are started (e2e_init).
e2e_script() {
  program=$1
  send_wm_delete=$2
  source_dir=$3
  theme="$source_dir/data/themes/ochre.json"
  work=$(mktemp -d)
  out="$work/out.txt"
  e2e_init
}

# --- The sound of the program ------------------------------------------------------
# Fails unless the JACK server e2e_init started still runs: once it has ended, another
# test may start a server under the same name of the pool, and what this test would
# record or count there is that test's.
# (On the error stream: the recording may be called for its output.)
own_jack_runs() {
  [ -z "${BW_STARTED_JACK_PID:-}" ] || kill -0 "$BW_STARTED_JACK_PID" 2>/dev/null && return 0
  fail "the test's JACK server ${JACK_DEFAULT_SERVER:-} has ended" >&2
}
# Records $1 seconds of the program's JACK output into $work/$2 (16-bit WAV).
# A recorder that a loaded server dropped (its cycles late) records nothing, one that
# could not connect (the ports listed were those of a program just closed) writes a bare
# header, and one whose disk thread fell behind its ring ("overruns") writes a file that
# is not what was played, and one whose file is shorter than asked or whose header does
# not match its length (a recorder the server dropped midway) holds only part of it: it
# is started again, three times at most. Its ring holds 6 s (its default, 0.37 s,
# overran on a loaded machine).
record_output() {
  local ports=() _ status short
  own_jack_runs
  for _ in 1 2 3; do
    program_ports outport 2
    rm -f "$work/$2"
    printf 'recording %s\n' "${ports[@]}" >"$work/jack_rec.txt"
    (cd "$work" && timeout 30 jack_rec -f "$2" -d "$1" -b 16 -B 262144 "${ports[@]}" >>"$work/jack_rec.txt" 2>&1)
    status=$?
    if [ "$status" -eq 0 ] && [ -s "$work/$2" ] && ! grep -qE 'overruns|cannot connect' "$work/jack_rec.txt"; then
      short=$(python3 - "$(dirname "${BASH_SOURCE[0]}")" "$work/$2" "$1" "${#ports[@]}" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from sound import whole_recording
print(whole_recording(sys.argv[2], float(sys.argv[3]), int(sys.argv[4])) or "")
PY
)
      [ -z "$short" ] && return 0
      echo "the recording $2 is not whole: $short" | tee -a "$work/jack_rec.txt" >&2
    fi
    sleep 0.5
  done
  echo "--- jack_rec said:"
  cat "$work/jack_rec.txt"
  fail "jack_rec made no whole recording in three tries (ports: ${ports[*]:-none})"
}
# Records $1 seconds of the program's JACK output into $work/$2 and prints, for each
# frequency after it (Hz), its strength against the whole signal (0..1), then the peak.
tone_shares() {
  local file=$2
  record_output "$1" "$file"
  shift 2
  python3 - "$(dirname "${BASH_SOURCE[0]}")" "$work/$file" "$@" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from sound import left_channel, share
rate, left = left_channel(sys.argv[2])
left = left[rate // 10:]  # past any start-up
# The median of ten windows: a block the loaded machine dropped spoils one window, not
# the measure.
size = len(left) // 10
out = []
for hz in sys.argv[3:]:
    shares = sorted(share(left[k * size:(k + 1) * size], float(hz), rate) for k in range(10))
    out.append("%.3f" % ((shares[4] + shares[5]) / 2))
peak = max(abs(x) for x in left)
print(" ".join(out + ["%.4f" % peak]))
PY
}
# Records $1 seconds into $work/$2 and prints the strength of 440 Hz and the peak.
tone_at_440() { tone_shares "$1" "$2" 440; }
# Records a second into $work/$1.wav and fails, naming WHEN ($2), unless 440 Hz is more
# than half of it and its peak above 0.01.
expect_440() {
  local share peak
  read -r share peak <<<"$(tone_at_440 1 "$1.wav")"
  echo "$2: 440 Hz share $share, peak $peak"
  python3 -c "import sys; sys.exit(0 if $share > 0.5 and $peak > 0.01 else 1)" ||
    fail "no 440 Hz tone $2 (share $share, peak $peak)"
}

# Starts jack_midiseq as CLIENT with the rest of the arguments (loop length, then start,
# note and length of each note) and waits for its MIDI port CLIENT:out.
start_midi_sequence() {
  local client=$1
  jack_midiseq "$@" >/dev/null 2>&1 &
  started_pids+=("$!")
  for _ in $(seq 1 100); do
    jack_lsp 2>/dev/null | grep -q "^$client:out" && return 0
    sleep 0.2
  done
  fail "jack_midiseq made no MIDI port"
}

# Fails unless a tone_shares recording of two tones and a control pitch has a peak above
# 0.01, the tones' shares above LOW_A and LOW_B and the control's below 0.05.
# Usage: check_two_tones "SHARES" LOW_A LOW_B WHAT  (SHARES as tone_shares prints them;
# WHAT names what plays the tones, for the message).
check_two_tones() {
  local a b control peak
  read -r a b control peak <<<"$1"
  echo "shares $a, $b, control $control, peak $peak"
  python3 -c "import sys; sys.exit(0 if $peak > 0.01 else 1)" || fail "the program is silent (peak $peak)"
  python3 -c "import sys; sys.exit(0 if $a > $2 and $b > $3 else 1)" ||
    fail "the $4 are not heard at their pitches (shares $a and $b)"
  python3 -c "import sys; sys.exit(0 if $control < 0.05 else 1)" || fail "the control pitch is heard ($control)"
}

# --- The picture in the window -------------------------------------------------------
# Callers set theme (a theme file) and, once it shows, window. Screenshots are binary
# PPM under $work: equal pictures are equal files. They are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
checker="$(dirname "${BASH_SOURCE[0]}")/pixel_checks.py"

shot() {
  kill -0 "$pid" 2>/dev/null || fail "the program is gone"
  import -window "$window" -depth 8 "ppm:$work/$1.ppm" 2>/dev/null || return 1
  if [ -n "${BRAIDWELL_E2E_SHOTS:-}" ]; then convert "$work/$1.ppm" "$BRAIDWELL_E2E_SHOTS/$1.png"; fi
}
same_picture() { cmp -s "$work/$1.ppm" "$work/$2.ppm"; }
# The same pixels in the box W x H at (X, Y) of two screenshots: same_box A B X Y W H
same_box() {
  convert "$work/$1.ppm" -crop "$5x$6+$3+$4" +repage "ppm:$work/box-a.ppm" &&
    convert "$work/$2.ppm" -crop "$5x$6+$3+$4" +repage "ppm:$work/box-b.ppm" &&
    cmp -s "$work/box-a.ppm" "$work/box-b.ppm"
}
# After an input that must bring a picture back: screenshots named NAME, up to 10 s (a
# loaded machine may draw the input's frame late, after two screenshots that look
# settled), until the box X Y W H equals that of screenshot OTHER; fails with MESSAGE.
# Usage: expect_same_box NAME OTHER X Y W H MESSAGE
expect_same_box() {
  local _
  for _ in $(seq 1 34); do
    shot "$1"
    same_box "$1" "$2" "$3" "$4" "$5" "$6" && return 0
    sleep 0.3
  done
  fail "$7"
}
# The same for an input that must change the box: up to 10 s until it differs from that
# of screenshot OTHER. Usage: expect_changed_box NAME OTHER X Y W H MESSAGE
expect_changed_box() {
  local _
  for _ in $(seq 1 34); do
    shot "$1"
    same_box "$1" "$2" "$3" "$4" "$5" "$6" || return 0
    sleep 0.3
  done
  fail "$7"
}
# The same for checks (pixel_checks.py's, on standard input) that must come to hold in
# screenshot NAME: up to 10 s. Usage: expect_checks NAME <<< checks
expect_checks() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/wait_for_checks.py" "$window" "$work/$1.ppm" "$theme" 10 ||
    fail "screenshot '$1'"
  if [ -n "${BRAIDWELL_E2E_SHOTS:-}" ]; then convert "$work/$1.ppm" "$BRAIDWELL_E2E_SHOTS/$1.png"; fi
}
# After an input whose picture the checks on standard input describe: waits (up to 10 s)
# until they hold in screenshot NAME, then until the picture settles, and checks it
# again. Two screenshots that agree do not show the input's picture when the frames that
# take it come slower than the screenshots (a drag takes a frame for each press, move and
# release on a loaded machine). Usage: settle_checked NAME <<< checks
settle_checked() {
  local checks
  checks=$(cat)
  expect_checks "$1" <<<"$checks"
  settle "$1"
  check "$1" <<<"$checks"
}
# Runs the checks on standard input (see pixel_checks.py) against screenshot $1.
check() { python3 "$checker" "$work/$1.ppm" "$theme" || fail "screenshot '$1'"; }
# "r g b" of the pixel ($2, $3) of screenshot $1, read straight from the PPM.
pixel() {
  local file="$work/$1.ppm" header width
  header=$(head -n 3 "$file" | wc -c)
  width=$(sed -n '2{s/ .*//;p;q}' "$file")
  od -An -tu1 -j $((header + 3 * ($3 * width + $2))) -N3 "$file" | xargs
}
# "r g b" of the theme's colour $1.
theme_colour() {
  python3 -c "import json,sys; print(' '.join(map(str, json.load(open(sys.argv[1]))[sys.argv[2]][:3])))" \
    "$theme" "$1"
}
# Waits until two screenshots in a row agree after an input (software GL may lag);
# the last is named $1. Given a box X Y W H, only that box must agree (for a picture with
# a part that moves by itself, as a text field's blinking caret): settle NAME [X Y W H]
settle() {
  sleep 0.3
  shot "$1"
  for _ in $(seq 1 40); do
    cp "$work/$1.ppm" "$work/$1.prev.ppm"
    sleep 0.3
    shot "$1"
    if [ $# -eq 5 ]; then same_box "$1" "$1.prev" "$2" "$3" "$4" "$5" && return 0
    else same_picture "$1" "$1.prev" && return 0; fi
  done
  fail "the picture did not settle after '$1'"
}
# Waits until the pixel ($1, $2) shows the theme background in a screenshot named $3
# (the frame loop runs; up to 120 s, a sanitizer build on a loaded machine), then until
# the picture settles. While the audio device opens the window shows frames of the bare
# background, as still as a settled picture: the program's first frame of its own, which
# it says on its output, is awaited first.
wait_for_background() {
  local bg ready=""
  bg=$(theme_colour bg)
  for _ in $(seq 1 1200); do
    [ -n "${program_output:-}" ] || break
    grep -q "first frame" "$program_output" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  for _ in $(seq 1 240); do
    sleep 0.5
    shot "$3" && [ "$(pixel "$3" "$1" "$2")" = "$bg" ] && { ready=1; break; }
  done
  [ -n "$ready" ] || fail "the window never showed the theme background at $1, $2"
  settle "$3"
}
# Gives the window the keyboard and waits until X says it has it, for at most 5 s: with
# no window manager the focus can be refused, and an unbounded wait would hang the run.
focus_window() {
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null
  return 0
}
# Starts the program with its output in $out, waits for its window titled $1 (Braidwell
# by default) and gives it the keyboard. Sets pid and window.
open_window() {
  start_program "$out"
  window=$(wait_for_window "$pid" "${1:-Braidwell}") || fail "no window titled ${1:-Braidwell}"
  xdotool windowfocus "$window" 2>/dev/null
}
# Opens the program on the project the session record names and waits until its node of
# type $1 is in (up to 60 s after the ports show).
open_restored_project() {
  open_window
  wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
  for _ in $(seq 1 120); do
    session_log | grep -q "Restored last session" && break
    sleep 0.5
  done
  session_log | grep -q "Restored last session" || fail "the project was not opened"
  wait_for_log 1 "of type $1" || fail "the session log does not say a $1 was added"
}
# The plugin editor window of the program titled $1, once it shows (up to 30 s).
wait_for_editor() {
  local id=""
  for _ in $(seq 1 300); do
    id=$(xdotool search --all --pid "$pid" --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# A screenshot of the editor window $2 named $1, once it shows the colour $editor_colour
# (the caller's, "R G B") at ($3, $4); copied as PNG into $BRAIDWELL_E2E_SHOTS when set.
editor_shot_with_colour() {
  local colour=""
  for _ in $(seq 1 50); do
    import -window "$2" -depth 8 "ppm:$work/$1.ppm" 2>/dev/null && colour=$(pixel "$1" "$3" "$4")
    [ "$colour" = "$editor_colour" ] && break
    sleep 0.2
  done
  [ -n "${BRAIDWELL_E2E_SHOTS:-}" ] && convert "$work/$1.ppm" "$BRAIDWELL_E2E_SHOTS/$1.png"
  [ "$colour" = "$editor_colour" ] || fail "the editor's pixel ($3, $4) in '$1' is '$colour', not $editor_colour"
}
# Asks the window to close; the program must exit with status 0 within 30 s.
close_window() {
  local status
  close_and_wait "$window" "$pid"
  status=$?
  [ "$status" -ne 124 ] || fail "the program did not exit within 30 s of the close request"
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status"
  said_frame_rate
}
# The frame rate the program said at its exit, printed: a check that failed on a slow
# frame shows how slow they were.
said_frame_rate() {
  [ -n "${out:-}" ] && grep -h "frame rate:" "$out" 2>/dev/null | tail -n 1
  return 0
}
# The same after edits: the close request is withdrawn and the quit confirmation asks
# (a 360 x 110 box centred in the window); its Discard button (box x + 190, y + 67,
# 70 x 28) ends the program, which must exit with status 0. The program takes the close
# request in its place among the input events and opens the confirmation in the frame
# that takes it, so the click made right after the request is the confirmation's.
close_window_discarding() {
  local status WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$window")"
  "$send_wm_delete" "$window" >/dev/null
  xdotool mousemove --window "$window" $(((WIDTH - 360) / 2 + 225)) $(((HEIGHT - 110) / 2 + 81)) click 1 2>/dev/null
  wait_for_exit "$pid" 300
  status=$?
  [ "$status" -ne 124 ] || fail "the program did not exit after Discard"
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status"
  said_frame_rate
}
