#!/usr/bin/env bash
# The program on a virtual X display and a private accessibility bus, walked
# as a screen reader sees it (atspi_walk.py): at start, and after a picture
# was dropped on it and a colour clicked.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${ZANQUIL_PRIVATE_BUS:-}" ]; then
  # The accessibility bus puts its socket under XDG_RUNTIME_DIR, else in one
  # place under HOME that every other session on the machine shares.
  runtime=$(mktemp -d)
  trap 'rm -rf "$runtime"' EXIT
  code=0
  env ZANQUIL_PRIVATE_BUS=1 XDG_RUNTIME_DIR="$runtime" timeout 240 dbus-run-session -- "$0" "$@" || code=$?
  exit "$code"
fi
program=$(realpath "$1")
python=/usr/bin/python3
. "$here/virtual_display.sh"
fail() { echo "FAIL: $*"; exit 1; }
start_virtual_display

title='Zanquil专用图片处理器'
main_window() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1; }
main_shown() { [ -n "$(main_window)" ]; }
(cd "$work" && exec env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program") >"$work/log" 2>&1 &
app=$!
wait_for main_shown || fail "the window did not appear"
wid=$(main_window)
# No window manager gives the window the focus: the user's click would.
xdotool windowfocus "$wid"
walk() { # retried while the tree settles, for up to 20 s
  local out
  for _ in $(seq 10); do
    out=$(timeout 60 "$python" "$here/atspi_walk.py" "$@" 2>&1) && { echo "$out" | tail -1; return 0; }
    sleep 2
  done
  echo "$out"
  return 1
}
walk || fail "the window at start"

convert -size 20x20 xc:'rgb(0,128,0)' "$work/pic.png"
answer=$(timeout 30 "$python" "$here/xdnd_drag.py" "$wid" 120 120 copy "$work/pic.png")
[[ "$answer" == *"finished=accepted"* ]] || fail "drop: $answer"
# A click gives the list the focus; typing the name selects clWhite.
xdotool mousemove $((422 + 8 + 333 + 40)) $((8 + 12 + 30)) click 1
xdotool type --delay 30 clwhite
walk --loaded clWhite || fail "the window after a load and a click on clWhite"

# A file that cannot be opened: the error box as a screen reader reads it.
# Return clicks its default button, OK.
answer=$(timeout 30 "$python" "$here/xdnd_drag.py" "$wid" 120 120 copy "$work/gone.png")
[[ "$answer" == *"finished=accepted"* ]] || fail "drop: $answer"
box_window() { xdotool search --onlyvisible --name '^Zanquil图片处理器$' 2>/dev/null | head -1; }
box_shown() { [ -n "$(box_window)" ]; }
wait_for box_shown || fail "no error box"
xdotool windowfocus "$(box_window)"
walk --box "Cannot open file \"$work/gone.png\". No such file or directory." || fail "the error box"
xdotool key Return
wait_for test -z "$(box_window)" || fail "Return did not close the error box"
echo "accessibility: all checks passed"
