#!/usr/bin/env bash
# A saved arrangement played in the real program: the project the session record names
# places a 60 s, 440 Hz audio clip (a WAV file the test writes, peak 0.5) at beat 0 of the
# audio track "Track 1"; an Audio Track node bound to it feeds a Mixer Channel, and a
# Mixer Tap an Audio Out. The opened project plays: the program's JACK output holds
# 440 Hz at a peak of 0.4 (the master volume's 80 %, within 0.5 dB); "(none)" chosen in
# the node's drop-down silences it, and "Track 1" chosen again brings it back.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: timeline_playback_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"

export HOME="$work/home"
cat >"$work/checks.py" <<'PY'
import json, math, os
from patch_file import cable, node, write_float_wav, write_session_project

def project(work):
    wav = os.path.join(work, "tone.wav")
    rate = 44100
    write_float_wav(wav, rate, [0.5 * math.sin(2 * math.pi * 440 * i / rate) for i in range(60 * rate)])
    nodes = [node(1, "AudioTrack", {"track_id": 1, "track_sel": 0}), node(2, "BusSend"), node(3, "BusTap"),
             node(4, "AudioOutput")]
    write_session_project(work, "arrangement", nodes, [cable(1, 2, 2), cable(3, 4, 2)],
                          {1: (4, 9), 2: (12, 9), 3: (4, 20), 4: (12, 20)})
    path = os.path.join(work, "arrangement.patch")
    saved = json.load(open(path))
    saved["audio_clips"] = [{"slot": 0, "name": "tone.wav", "path": wav, "gain": 1.0}]
    saved["arrangement_tracks"] = [{"id": 1, "kind": "audio", "name": "Track 1",
                                    "placements": [{"clip_index": 0, "start_beat": 0, "length_beats": 120}]}]
    json.dump(saved, open(path, "w"))

def tone(answer, what):
    """The 440 Hz share and peak of a shares_of answer: a clear tone at 0.4 within 0.5 dB."""
    share, peak = map(float, answer.split())
    assert share > 0.5, "%s: 440 Hz is not what plays (share %.3f)" % (what, share)
    db = 20 * math.log10(peak / 0.4) if peak > 0 else -120
    assert abs(db) <= 0.5, "%s: the peak %.4f is %.2f dB from 0.4" % (what, peak, db)
    return "%.2f dB" % db

def silent(answer, what):
    share, peak = map(float, answer.split())
    assert peak < 0.004, "%s: not silent (peak %.4f)" % (what, peak)
PY
checks_start "$work/checks.py"
check_py project "$work"

open_restored_project AudioTrack
park
settle restored
# The opened project plays at once; the placement runs for 60 s from beat 0.
shares_of 2 playing.wav 440
check_py tone "$answer" "playing Track 1"

# The view opens centred on the nodes: the Audio Track's drop-down box spans (914, 537)
# to (1046, 570); its list opens under it, a row of 34 pixels each: "(none)", then
# "Track 1".
click_at 980 554
park
expect_changed_box list_open restored 900 575 160 90 "the track node's drop-down did not open"
settle list_open
same_box restored list_open 900 575 160 90 && fail "the track node's drop-down did not open"
click_at 980 588
park
settle none_chosen
sleep 0.5
shares_of 1 none.wav 440
check_py silent "$answer" "with (none) chosen"

click_at 980 554
park
settle list_again
click_at 980 622
park
expect_changed_box track_chosen none_chosen 914 537 132 33 "the drop-down's box still shows (none)"
settle track_chosen
same_box none_chosen track_chosen 914 537 132 33 && fail "the drop-down's box still shows (none)"
sleep 0.5
shares_of 2 back.wav 440
check_py tone "$answer" "Track 1 chosen again"

close_window_discarding
checks_stop
echo "1 passed, 0 failed"
