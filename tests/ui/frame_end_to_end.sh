#!/usr/bin/env bash
# The window's frame under a real window manager (openbox): at its designed
# place where the frame fits, else moved just far enough for the whole frame
# to be on the screen, at 1x, 1.5x and 2x, with the client area unchanged.
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
command -v openbox >/dev/null || fail "openbox is not installed (scripts/deps.sh)"

title='Zanquil专用图片处理器'
check() { # screen scale expected-frame-x expected-frame-y client-size
  local screen=$1 scale=$2 want_x=$3 want_y=$4 want_size=$5
  (
    screen_size=$screen
    . "$here/virtual_display.sh"
    start_virtual_display
    wm=
    trap 'kill $wm 2>/dev/null; cleanup' EXIT
    wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }
    # A second start where the first did not come up on a loaded machine.
    for _ in 1 2; do
      openbox >>"$work/openbox.log" 2>&1 &
      wm=$!
      wait_for wm_up && break
      kill "$wm" 2>/dev/null || true
    done
    wm_up || fail "openbox did not start: $(cat "$work/openbox.log")"
    sleep 0.3
    (cd "$work" && exec env QT_SCALE_FACTOR="$scale" "$program") >"$work/log" 2>&1 &
    app=$!
    wait_for xdotool search --onlyvisible --name "^$title\$" || fail "$screen at ${scale}x: the window did not appear"
    wid=$(xdotool search --onlyvisible --name "^$title\$" | head -1)
    framed() { xprop -id "$wid" _NET_FRAME_EXTENTS | grep -q '='; }
    wait_for framed || fail "$screen at ${scale}x: no frame"
    local left right top bottom x y w h
    for _ in $(seq 20); do # the window settles where it is placed
      read -r left right top bottom < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
      x=$(xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left X: *//p')
      y=$(xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left Y: *//p')
      w=$(xwininfo -id "$wid" | sed -n 's/.*Width: *//p')
      h=$(xwininfo -id "$wid" | sed -n 's/.*Height: *//p')
      [ "$((x - left))" = "$want_x" ] && break
      sleep 0.1
    done
    local fx=$((x - left)) fy=$((y - top)) fw=$((w + left + right)) fh=$((h + top + bottom))
    echo "$screen at ${scale}x: frame ${fw}x${fh} at $fx,$fy, client ${w}x${h}"
    [ "${w}x${h}" = "$want_size" ] || fail "$screen at ${scale}x: client area ${w}x${h}, not $want_size"
    [ "$fx" = "$want_x" ] && [ "$fy" = "$want_y" ] || fail "$screen at ${scale}x: frame at $fx,$fy, not $want_x,$want_y"
    [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le "${screen%x*}" ] && [ $((fy + fh)) -le "${screen#*x}" ] ||
      fail "$screen at ${scale}x: the frame ends off the screen"
  )
}

# openbox's frame: 1 pixel on the sides and below, a 20-pixel title bar above.
check 1280x800 1 422 0 461x215   # the designed place
check 800x600 1 337 0 461x215    # 800 - 461 - 2
check 1280x800 1.5 586 0 692x323 # 1280 - 692 - 2
check 1280x800 2 355 0 922x430   # the scaled frame rounds to a pixel short of the edge
echo "frame end-to-end: all checks passed"
