#!/usr/bin/env bash
# Runs one test command with its output going to a file that is copied to this script's
# own output as it grows. A process the test leaves behind (a sound server or a message
# bus started on demand) then holds the file, never the test runner's pipe, so the
# runner cannot be kept waiting after the test has ended. Exits with the test's status.
set -u
out=$(mktemp "${TMPDIR:-/tmp}/braidwell-test.XXXXXX")
"$@" >"$out" 2>&1 </dev/null &
pid=$!
tail -n +1 -s 0.05 --pid="$pid" -f "$out" &
tail_pid=$!
wait "$pid"
status=$?
wait "$tail_pid"
rm -f "$out"
exit "$status"
