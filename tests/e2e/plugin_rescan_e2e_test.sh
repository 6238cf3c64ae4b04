#!/usr/bin/env bash
# The CLAP catalogue in the real program, fresh HOME: CLAP_PATH names a folder holding the
# test CLAP file (two plugins, "Test Gain" and "Test Sine") and one whose entry crashes.
# The start has no cache and says so in the session log. Menu, Settings, Plugins, Rescan
# on the CLAP row: the row's text changes, the status line shows, the session log says
# the crashing file was skipped and "CLAP: scan found 2 plugin(s)", the cache file lists
# both plugins, and the program goes on with no plugin library in its memory (the
# scanner's child processes opened the files); the node search then lists "Test Gain"
# with its CLAP tag. After a restart the session log has "info: CLAP: 2 plugin(s) from
# cache", and no test plugin library is in the program's memory. Screenshots are copied
# as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: plugin_rescan_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR TEST_PLUGIN_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
ulimit -c 0  # the scan of the crashing plugin is meant to crash: no core of it
plugins=$4
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
mkdir -p "$HOME" "$work/clap" "$work/vst3"
cp "$plugins/test_clap.so" "$work/clap/Test.clap"
cp "$plugins/tc_crash.so" "$work/clap/Crash.clap"
export CLAP_PATH="$work/clap" VST3_PATH="$work/vst3"

open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
session_log | grep -q "info: CLAP: no plugin cache; run Settings → Plugins → Rescan to scan" ||
  fail "the start without a cache does not say so"
park
wait_for_background 1300 1000 empty

# In the 1600 x 1200 window the menu's Settings row (50, 143) opens the 640 x 600 dialog
# at (480, 300); its Plugins tab is at (761, 360). On that page the CLAP row's Rescan
# button is at (1054, 435), the row's text left of it; the status line is drawn in the
# accent colour at (504, 858) and below.
xdotool mousemove --window "$window" 20 17 click 1
sleep 0.3
xdotool mousemove --window "$window" 50 143 click 1
sleep 0.3
xdotool mousemove --window "$window" 761 360 click 1
xdotool mousemove --window "$window" 1300 1000
settle_checked plugins-page <<'EOF2'
all 504 858 400 28 bg
EOF2
# The status line shows for 3 s after the scan: screenshots are taken from before the
# click on until it shows.
python3 "$(dirname "$0")/wait_for_checks.py" "$window" "$work/rescanned.ppm" "$theme" 30 <<'EOF2' &
ink 504 858 400 28 bg
EOF2
poller=$!
sleep 1
xdotool mousemove --window "$window" 1054 435 click 1
wait "$poller" || fail "the status line never showed after Rescan"
[ -n "${BRAIDWELL_E2E_SHOTS:-}" ] && convert "$work/rescanned.ppm" "$BRAIDWELL_E2E_SHOTS/rescanned.png"
wait_for_log 1 "info: CLAP: scan found 2 plugin(s)" || fail "the session log does not say the rescan found 2 plugins"
session_log | grep -qF "warning: CLAP: scanning '$work/clap/Crash.clap' crashed (SIGILL), skipped" ||
  fail "the crashing plugin's scan is not reported"
kill -0 "$pid" 2>/dev/null || fail "the program is gone after the rescan"
grep -qF "$work/clap" "/proc/$pid/maps" && fail "a test plugin library is in the program's memory after the rescan"
same_box plugins-page rescanned 504 412 500 46 && fail "the CLAP row's text did not change"
python3 - "$data/program/plugin_cache_clap.json" "$work/clap/Test.clap" <<'PY' || fail "the CLAP cache does not list the two plugins"
import json, sys
entries = json.load(open(sys.argv[1]))["plugins"]
assert sorted(e["name"] for e in entries) == ["Test Gain", "Test Sine"], entries
assert all(e["path"] == sys.argv[2] for e in entries), entries
PY

# Escape closes the dialog; the node search lists Test Gain (no built-in node has the
# name): its first row holds the name, drawn in fg.
focus_window
xdotool key Escape
settle closed
# The search box opens at (472, 450) on a double click at (641, 464).
xdotool mousemove --window "$window" 641 464 click --repeat 2 --delay 120 1
expect_changed_box search closed 472 450 340 70 "no node search after a double click"
settle search
same_box search closed 472 450 340 70 && fail "no node search after a double click"
focus_window
xdotool type --delay 80 "Test Gain"
settle_checked typed <<'EOF2'
has 491 495 80 16 fg
has 760 495 45 16 mg
EOF2
xdotool key Escape
close_window_discarding

# The next start knows the plugins from the cache, without opening their files.
rm -f "$data"/logs/session_*.log
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
wait_for_log 1 "info: CLAP: 2 plugin(s) from cache" || fail "the restart does not say 'CLAP: 2 plugin(s) from cache'"
grep -qF "$work/clap" "/proc/$pid/maps" && fail "a test plugin library is in the program's memory after the start"
close_window_discarding
echo "1 passed, 0 failed"
