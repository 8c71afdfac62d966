#!/usr/bin/env bash
# Drops files on the real program from a real XDND drag source (xdnd_drag.py)
# on a virtual X display: an unsupported name before a name with spaces and
# CJK characters, a source proposing Move (the answer must be Copy), a drop
# while an error box is open, and the window at a 1.5x scale on a 1280-pixel
# screen. Every wait polls a condition with a deadline.
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
. "$here/virtual_display.sh"

fail() { echo "FAIL: $*"; import -window root /tmp/zanquil-drop-failure.png 2>/dev/null || true; exit 1; }
pixel() { # x y -> "r,g,b"
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | sed -n 2p | sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+).*/\1,\2,\3/'
}
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }

start_virtual_display

title='Zanquil专用图片处理器'
box_title='Zanquil图片处理器'
main_window() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1; }
box_window() { xdotool search --onlyvisible --name "^$box_title\$" 2>/dev/null | head -1; }
main_shown() { [ -n "$(main_window)" ]; }
box_shown() { [ -n "$(box_window)" ]; }
start() { # env assignments...
  (cd "$work" && exec env "$@" "$program") >"$work/log" 2>&1 &
  app=$!
  wait_for main_shown || fail "the window did not appear"
  wid=$(main_window)
}
stop() {
  "$python" "$here/x11_close.py" "$wid"
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  local code=0; wait "$app" || code=$?
  app=
  [ "$code" = 0 ] || fail "exit code $code"
}
drag() { # action file... -> what the target answered
  timeout 30 "$python" "$here/xdnd_drag.py" "$wid" 120 120 "$@"
}

cjk="$work/my picture 图片 1.png"
convert -size 100x100 xc:'rgb(0,128,0)' "$cjk"
convert -size 100x100 xc:'rgb(0,0,200)' "$work/second.png"
echo notes >"$work/notes.txt"

start
# The preview: 249 x 147 at (8, 47) in the group box at (8, 8); a 100 x 100
# picture fills its lower 60 %.
picture_x=$((422 + 16 + 120)); picture_y=$((55 + 120))

# Proposed as Move: taken and reported as a copy; the first supported name is loaded.
answer=$(drag move "$work/notes.txt" "$cjk")
echo "move drop: $answer"
[[ "$answer" == *"status=accepted status_action=copy finished=accepted finished_action=copy"* ]] ||
  fail "a drop proposed as Move was not taken as a copy: $answer"
wait_for pixel_is "$picture_x" "$picture_y" 0,128,0 || fail "the CJK name was not loaded: $(pixel "$picture_x" "$picture_y")"
[ -f "$cjk" ] || fail "the dropped file is gone"

# A name that cannot be opened: the error box, centred on the main window.
answer=$(drag copy "$work/gone.png")
[[ "$answer" == *"finished=accepted finished_action=copy"* ]] || fail "drop of a missing file: $answer"
wait_for box_shown || fail "no error box for a missing file"
box=$(box_window)
eval "$(xdotool getwindowgeometry --shell "$box" | sed 's/^/BOX_/')"
eval "$(xdotool getwindowgeometry --shell "$wid" | sed 's/^/MAIN_/')"
offset=$(( (BOX_X + BOX_WIDTH / 2) - (MAIN_X + MAIN_WIDTH / 2) ))
[ "${offset#-}" -le 2 ] || fail "error box ${offset} px off the main window's centre"

# While the box is open the window takes no drop, and nothing changes.
answer=$(drag copy "$work/second.png")
[ "$answer" = "status=refused" ] || fail "a drop while the error box is open: $answer"
[ "$(xdotool search --onlyvisible --name "^$box_title\$" | wc -l)" = 1 ] || fail "more than one box"
pixel_is "$picture_x" "$picture_y" 0,128,0 || fail "the preview changed under the error box"

# Box closed: the next drop (Move again) is taken.
"$python" "$here/x11_close.py" "$box"
wait_for test -z "$(box_window)" || fail "the error box did not close"
answer=$(drag move "$work/second.png")
[[ "$answer" == *"finished_action=copy"* ]] || fail "drop after the box: $answer"
wait_for pixel_is "$picture_x" "$picture_y" 0,0,200 || fail "second.png not loaded: $(pixel "$picture_x" "$picture_y")"
stop

# At 1.5x the designed place would put 45 px of a 1280-pixel screen's window off it.
start QT_SCALE_FACTOR=1.5
eval "$(xdotool getwindowgeometry --shell "$wid" | sed 's/^/SCALED_/')"
[ "$SCALED_WIDTH" -ge 690 ] || fail "not scaled: ${SCALED_WIDTH} px wide"
[ $((SCALED_X + SCALED_WIDTH)) -le 1280 ] && [ "$SCALED_X" -ge 0 ] && [ "$SCALED_Y" = 0 ] ||
  fail "window not whole on the screen at 1.5x: ${SCALED_X},${SCALED_Y} ${SCALED_WIDTH}x${SCALED_HEIGHT}"
stop
echo "drop end-to-end: all checks passed"
