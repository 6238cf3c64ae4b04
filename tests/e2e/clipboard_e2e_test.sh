#!/usr/bin/env bash
# Copy and paste in the real program, with a fresh HOME whose settings show the default
# patch's hidden nodes: Ctrl+A selects the patch (two nodes and their cable), Ctrl+C
# copies it, and Ctrl+V with the pointer on empty canvas puts a selected copy there (the
# program's output has the three console lines); Ctrl+Z takes the copy away and Ctrl+Y
# brings it back.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: clipboard_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
show_hidden_nodes "$HOME"
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
xdotool mousemove --window "$window" 1300 900
wait_for_background 1300 900 start

# Where the copy will land is empty canvas: the title band of its first node will span
# pixels (680, 413) to (801, 433).
check start <<'EOF2'
all 680 408 130 30 bg
EOF2

focus_window
xdotool key --clearmodifiers ctrl+a
sleep 0.3
xdotool key --clearmodifiers ctrl+c
# The pointer at pixel (700, 450): world (229.5, 193) at zoom 2 from the canvas origin
# (241, 64), so the first pasted node's corner lands on grid (22.5, 19), world (225, 190).
xdotool mousemove --window "$window" 700 450
sleep 0.3
xdotool key --clearmodifiers ctrl+v
xdotool mousemove --window "$window" 1300 900
# The copy is selected: its title band in the accent colour.
expect_checks pasted <<'EOF2'
has 690 415 100 15 accent
EOF2
settle pasted
for line in "=== Copied Data: 2 nodes, 1 connections, 0 subpatches ===" "=== Starting Paste Operation ===" \
            "=== Paste Complete: 2 nodes, 0 subpatches ==="; do
  grep -qF "$line" "$out" || fail "the output lacks '$line'"
done

xdotool key --clearmodifiers ctrl+z
expect_same_box undone start 680 408 130 30 "Ctrl+Z did not take the copy away"
settle undone
xdotool key --clearmodifiers ctrl+y
expect_same_box redone pasted 680 408 130 30 "Ctrl+Y did not bring the copy back where it was"
settle redone

if session_log | grep -i 'error'; then fail "the session log has an error line"; fi
close_window_discarding
echo "1 passed, 0 failed"
