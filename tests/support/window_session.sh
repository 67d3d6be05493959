#!/bin/sh
# Runs a program's window on the X display of the caller (a virtual one under xvfb-run): starts
# PROGRAM, waits until a window titled TITLE is on screen, prints "window: " and its title, presses
# Escape in it, and ends with the program's exit status (90 when no such window appeared).
# usage: window_session.sh TITLE PROGRAM [ARGUMENTS...]
title=$1
shift
# Window titles are UTF-8: xdotool reads and matches them only in a UTF-8 locale.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/find_window.sh"
"$@" &
pid=$!
window=$(find_window "$title")
if [ -z "$window" ]; then
  echo "no window titled $title appeared; the windows on the display:" >&2
  xwininfo -root -tree >&2
  kill "$pid" 2>/dev/null
  wait "$pid"
  exit 90
fi
echo "window: $(xdotool getwindowname "$window")"
xdotool windowfocus --sync "$window" 2>/dev/null
# The window may close on the key press itself, before the key's release reaches it.
xdotool key --window "$window" Escape 2>/dev/null
wait "$pid"
