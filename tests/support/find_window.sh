# Sourced by the window scripts: find_window TITLE prints the id of the first visible window titled
# TITLE once it is on screen, within 60 s, and fails when none appears. xdotool's own waiting
# search can give up at once, with nothing found, when a window it looks at goes away meanwhile
# (the splash closing as the main window opens), so the search is made again until the deadline.
find_window() {
  deadline=$(($(date +%s) + 60))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
