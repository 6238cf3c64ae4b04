#!/usr/bin/env bash
# The first run as a new user meets it, end to end under Xvfb and the JACK dummy server:
# - settings files the program cannot use as written: it starts, plays through JACK,
#   warns naming the file and the problem, exits 0 on a window close, and the file is
#   byte for byte what it was;
# - a read-only HOME, a read-only data folder and no JACK server: one clear message
#   naming what failed and what to do, no crash, and nothing the user had is changed.
# Usage: first_run_e2e_test.sh PROGRAM SEND_WM_DELETE
set -u
program=$1
send_wm_delete=$2
work=$(mktemp -d)
out=""
source "$(dirname "$0")/lib.sh"
e2e_init

data_of() { echo "$1/.local/share/braidwell"; }
passed=0

# --- Settings files the program cannot use as written -------------------------------
# name | file content | what the warning says besides the file's path
over_4k="{\"theme_name\":\"dark\",\"pad\":\"$(head -c 5000 /dev/zero | tr '\0' x)\"}"
cases=(
  "invalid JSON|"$'{"sample_rate": 44100,\n  "buffer_size" 256}'"|line 2, column 17: not valid JSON here; every setting takes its default (SyntaxError)"
  "negative|{\"buffer_size\":-64}|\"buffer_size\" is -64, outside 32 to 1024; 32 is used (Overflow)"
  "huge|{\"buffer_size\":99999999999,\"channels\":2}|\"buffer_size\" is 99999999999, outside 32 to 1024; 1024 is used (Overflow)"
  "wrong type|{\"autosave_enabled\":\"yes\"}|\"autosave_enabled\" is \"yes\": not true or false; the default true is used (UnexpectedToken)"
  "unknown api|{\"api\":\"coreaudio\"}|\"api\" is \"coreaudio\": not one of"
  "over 4 KiB|$over_4k|larger than the 4096 bytes the program reads; every setting takes its default (FileTooBig)"
)
# All six run side by side, each with its own HOME, as six users would. Each starts once
# the one before has its audio stream: libjack can hang for good in jack_client_close when
# several programs open and close their device-counting clients on one server at once.
started=$SECONDS
names=() expects=() pids=() windows=()
for n in "${!cases[@]}"; do
  entry=${cases[$n]}
  names[n]=${entry%%|*}
  rest=${entry#*|}
  expects[n]=${rest##*|}
  data=$(data_of "$work/settings-$n")
  mkdir -p "$data/program"
  printf '%s' "${rest%|*}" >"$data/program/settings.json"
  cp "$data/program/settings.json" "$work/settings-$n.before"
  start_program "$work/settings-$n.txt" env HOME="$work/settings-$n"
  pids[n]=$pid
  for _ in $(seq 1 1200); do
    grep -q '^Audio: API=' "$work/settings-$n.txt" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
done
for n in "${!cases[@]}"; do
  out="$work/settings-$n.txt"
  windows[n]=$(wait_for_window "${pids[n]}") || fail "${names[n]}: no window within 120 s"
done
out=""
wait_for_ports $((2 * ${#cases[@]})) || fail "settings: fewer than two JACK output ports for each program"
for n in "${!cases[@]}"; do
  out="$work/settings-$n.txt"
  grep -q '^Audio: API=jack' "$out" || fail "${names[n]}: the stream is not JACK's"
  close_and_wait "${windows[n]}" "${pids[n]}"
  status=$?
  [ "$status" -eq 0 ] || fail "${names[n]}: exit status $status after a window close"
done
for n in "${!cases[@]}"; do
  out="$work/settings-$n.txt"
  data=$(data_of "$work/settings-$n")
  warning="warning: settings file '$data/program/settings.json'"
  grep -F "$warning" "$out" | grep -qF "${expects[n]}" || fail "${names[n]}: no warning with: ${expects[n]}"
  cmp -s "$data/program/settings.json" "$work/settings-$n.before" || fail "${names[n]}: the settings file was changed"
  [ ! -e "$data/program/settings.json.unreadable" ] || fail "${names[n]}: the settings file was set aside"
  echo "settings, ${names[n]}: started, played, warned, closed with 0, file unchanged"
  passed=$((passed + 1))
done
echo "settings: six programs side by side in $((SECONDS - started)) s"

# --- Read-only HOME -----------------------------------------------------------------
home="$work/read-only-home"
mkdir -p "$home"
echo "the user's own file" >"$home/notes.txt"
chmod 555 "$home"
before=$(snapshot "$home")
out="$work/read-only-home.txt"
: >"$BRAIDWELL_ZENITY_LOG"
start_program "$out" "${plain_user[@]}" env HOME="$home"
wait_for_exit "$pid"
status=$?
[ "$status" -eq 1 ] || fail "read-only HOME: exit status $status, expected 1"
last=$(tail -n 1 "$out")
expected="error: AccessDenied: cannot create the data folder '$(data_of "$home")': Permission denied. Make '$home' writable, or start the program with HOME set to a folder you can write to."
[ "$last" = "$expected" ] || fail "read-only HOME: the last line is: $last"
[ "$(grep -c '^error: ' "$out")" -eq 1 ] || fail "read-only HOME: more than one error line"
grep -qF "cannot create the data folder '$(data_of "$home")'" "$BRAIDWELL_ZENITY_LOG" \
  || fail "read-only HOME: the start-up message box did not say it"
[ "$(snapshot "$home")" = "$before" ] || fail "read-only HOME: HOME was changed"
echo "read-only HOME: one message naming the folder and what to do, exit 1, HOME unchanged"
passed=$((passed + 1))

# --- Read-only data folder ----------------------------------------------------------
home="$work/read-only-data"
data=$(data_of "$home")
mkdir -p "$data/program" "$data/saves" "$data/themes" "$data/logs"
printf '%s' '{"theme_name":"default","buffer_size":512}' >"$data/program/settings.json"
echo '{"song":1}' >"$data/saves/my song.json"
chmod -R a-w "$data"
before=$(snapshot "$data")
out="$work/read-only-data.txt"
start_program "$out" "${plain_user[@]}" env HOME="$home"
window=$(wait_for_window "$pid") || fail "read-only data folder: no window within 120 s"
wait_for_ports 2 || fail "read-only data folder: the program's JACK output ports are missing"
close_and_wait "$window" "$pid"
status=$?
[ "$status" -eq 0 ] || fail "read-only data folder: exit status $status after a window close"
warning="warning: the data folder '$data' cannot be written (permission denied or a read-only disk): nothing the program writes there (settings, saves, autosaves, logs, recordings) will be kept."
[ "$(grep -cF "$warning" "$out")" -eq 1 ] || fail "read-only data folder: not warned exactly once"
# The untouched default patch is the autosave's baseline, so the exit has nothing to
# write there and nothing is an error.
grep -q '^error: ' "$out" && fail "read-only data folder: an error line"
[ "$(snapshot "$data")" = "$before" ] || fail "read-only data folder: something in it was changed"
echo "read-only data folder: ran and played, warned once, exit 0, nothing changed"
passed=$((passed + 1))

# --- No JACK server -----------------------------------------------------------------
if ls /dev/snd/pcmC* >/dev/null 2>&1; then
  echo "no JACK server: skipped, this machine has a sound card"
else
  home="$work/no-server"
  data=$(data_of "$home")
  mkdir -p "$data/program"
  printf '%s' '{"api":"jack","sample_rate":48000}' >"$data/program/settings.json"
  before_settings=$(cat "$data/program/settings.json")
  out="$work/no-server.txt"
  : >"$BRAIDWELL_ZENITY_LOG"
  start_program "$out" env HOME="$home" JACK_DEFAULT_SERVER=braidwell-no-such-server-$$
  wait_for_exit "$pid"
  status=$?
  [ "$status" -eq 1 ] || fail "no JACK server: exit status $status, expected 1"
  last=$(tail -n 1 "$out")
  case "$last" in
    "error: AudioInitFailed: no audio device could be opened. Tried: the saved settings (api jack,"*"Start a JACK server (or PipeWire's JACK layer) and start the program again, or choose another device or api in the settings file '$data/program/settings.json'.") ;;
    *) fail "no JACK server: the last line is: $last" ;;
  esac
  for line in "Audio: duplex stereo failed, trying mono input..." \
              "Audio: duplex mono failed, trying output-only with saved settings..." \
              "Output-only with saved settings failed, trying duplex defaults..." \
              "Duplex audio failed, trying output-only defaults..."; do
    grep -qxF "$line" "$out" || fail "no JACK server: missing line: $line"
  done
  grep -qE 'ALSA lib|RtApi|jack server' "$out" && fail "no JACK server: the audio libraries' own messages got through"
  lines=$(wc -l <"$out")
  echo "no JACK server: $lines lines of output"
  [ "$lines" -le 20 ] || fail "no JACK server: $lines lines of output"
  grep -qF "Start a JACK server" "$BRAIDWELL_ZENITY_LOG" || fail "no JACK server: the start-up message box did not say it"
  [ "$(cat "$data/program/settings.json")" = "$before_settings" ] || fail "no JACK server: the settings file was changed"
  echo "no JACK server: five attempts, one closing message with what to do, exit 1, settings unchanged"
  passed=$((passed + 1))
fi

echo "$passed passed, 0 failed"
