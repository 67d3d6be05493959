#!/bin/sh
# Starts a patch in its window on the X display of the caller (a virtual one under xvfb-run) and
# clicks "Виконати" once the window titled TITLE is on screen, after writing the program's process
# id to PID_FILE (so the test can signal it); ends with the program's exit status (90 when no such
# window appeared), which it also writes to PID_FILE.status: xvfb-run's own status replaces it when
# xvfb-run fails to clean up after itself.
# With KORVEX_TEST_DIALOG set, it then waits for a window of that title too (a dialog of the run)
# and, once it is on screen, writes PID_FILE.dialog.
# usage: window_execute.sh TITLE PID_FILE PROGRAM [ARGUMENTS...]
title=$1
pid_file=$2
shift 2
export LC_ALL=C.UTF-8
. "$(dirname "$0")/find_window.sh"
"$@" &
pid=$!
echo "$pid" >"$pid_file"
window=$(find_window "$title")
if [ -z "$window" ]; then
  echo "no window titled $title appeared" >&2
  kill "$pid" 2>/dev/null
  wait "$pid"
  exit 90
fi
# "Виконати" sits at the top right of the window (384, 7, 81 x 24).
xdotool mousemove --window "$window" --sync 424 19 click 1 2>/dev/null
if [ -n "$KORVEX_TEST_DIALOG" ] && find_window "$KORVEX_TEST_DIALOG" >/dev/null; then
  : >"$pid_file.dialog"
fi
wait "$pid"
status=$?
echo "$status" >"$pid_file.status"
exit "$status"
