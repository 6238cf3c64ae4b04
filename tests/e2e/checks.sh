# One Python process for all the checks of an end-to-end script (see checks_server.py),
# and the clicks and keys they share. Source after lib.sh; call checks_start
# once with the script's check module.

# Starts the server on MODULE ($1).
checks_start() {
  coproc CHECKS { exec python3 -u "$(dirname "${BASH_SOURCE[0]}")/checks_server.py" "$1" 2>&1; }
  started_pids+=("$CHECKS_PID")
}
# Asks the server: py NAME ARG...; sets answer, prints it and returns 1 unless it
# succeeded. Not in a subshell: the server's pipes belong to this shell.
answer=""
py() {
  { printf '%q ' "$@" && echo; } >&"${CHECKS[1]}" || fail "the check server is gone"
  IFS= read -r answer <&"${CHECKS[0]}" || fail "the check server is gone"
  printf '%s\n' "$answer"
  [[ $answer != FAIL* && $answer != ERROR* ]]
}
# The same, failing the test when the answer is not a success.
check_py() { py "$@" || fail "$1: $answer"; }
# Records $1 seconds of the program's output into $work/$2 and sets answer to the share
# of each frequency after it (the median of ten windows), then the peak.
shares_of() {
  local seconds=$1 file=$2
  shift 2
  record_output "$seconds" "$file"
  check_py tone_shares "$work/$file" "$@"
}
# Ends the server (it reads the end of its input) and waits for it.
checks_stop() {
  local server=$CHECKS_PID
  eval "exec ${CHECKS[1]}>&-"
  wait "$server" 2>/dev/null
  forget_pid "$server"
}

# A click at (X, Y), then a moment for the frames to act on it. The program takes every
# press and release in order however slow its frames, so nothing needs holding.
click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.4
}
# Ctrl+Z as a user types it, the pointer where it is.
press_ctrl_z() {
  xdotool key ctrl+z
}
# The peak of a second of the output, with the share of 440 Hz in it; sets share and peak.
measure() {
  shares_of 1 "$1.wav" 440
  read -r share peak <<<"$answer"
}
# Menu (the button at the top left), Save (its third row): the stand-in file chooser
# answers $project; waits for the "Saved" line.
save_project() {
  local before
  before=$(session_log | grep -c "Saved $project")
  click_at 20 17
  click_at 50 95
  park
  wait_for_log $((before + 1)) "Saved $project" || fail "Save did not write '$project'"
}
