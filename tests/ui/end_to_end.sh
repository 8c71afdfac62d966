#!/usr/bin/env bash
# Runs the real program on a virtual X display and uses it as a person would:
# import through the browse dialog, pick a colour by typing, save, close.
# It runs with a fresh HOME that holds a Qt file dialog settings file pointing
# elsewhere: the program must neither follow it nor change HOME in any way.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/virtual_display.sh"

fail() { echo "FAIL: $*"; import -window root "$work/failure.png" 2>/dev/null && cp "$work/failure.png" /tmp/zanquil-e2e-failure.png; exit 1; }
start_virtual_display
pixel() { # x y -> "r,g,b" read from a fresh screenshot
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | sed -n 2p | sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+).*/\1,\2,\3/'
}
dialog_shown() { [ "$(xdotool search --onlyvisible --name '.+' 2>/dev/null | wc -l)" -ge 2 ]; }

# A 100 x 100 picture: green on top, transparent below.
convert -size 100x50 xc:'rgb(0,128,0)' \( -size 100x50 xc:none \) -append "$work/pic.png"
mkdir "$work/out" "$work/elsewhere"
convert -size 100x100 xc:'rgb(200,0,0)' "$work/elsewhere/pic.png"

export HOME=$work/home
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME/.config"
cat >"$HOME/.config/QtProject.conf" <<EOF
[FileDialog]
qtVersion=$(pkg-config --modversion Qt6Core 2>/dev/null || echo 6)
lastVisited=file://$work/elsewhere
history=file://$work/elsewhere
viewMode=List
EOF
cp "$HOME/.config/QtProject.conf" "$work/settings.before"
home_before=$(cd "$HOME" && find . | sort)

(cd "$work" && exec "$program") >"$work/log" 2>&1 &
app=$!
wait_for xdotool search --name 'Zanquil专用图片处理器' || fail "the window did not appear"
wid=$(xdotool search --name 'Zanquil专用图片处理器' | head -1)
geometry=$(xdotool getwindowgeometry "$wid")
echo "$geometry" | grep -q 'Position: 422,0' || fail "window not at 422,0: $geometry"
echo "$geometry" | grep -q 'Geometry: 461x215' || fail "client area not 461x215: $geometry"
# The title bar's icon: a picture name the resources do not hold leaves it empty.
icon=$(xprop -id "$wid" -len 16 32c _NET_WM_ICON)
echo "$icon" | grep -q '= 16, 16' || fail "no 16-pixel window icon: $icon"
sleep 0.5
# The preview starts empty: the group box's background.
preview_x=$((422 + 8 + 8)); preview_y=$((0 + 8 + 47))
empty=$(pixel $((preview_x + 120)) $((preview_y + 70)))
[ "$empty" != "255,0,255" ] || fail "preview not empty at start"

# Return clicks the focused button: Browse, focused at start. Escape closes the dialog.
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
xdotool key Return
wait_for dialog_shown || fail "Return on the focused Browse button opened no dialog"
sleep 0.5
xdotool key Escape
for _ in $(seq 50); do dialog_shown || break; sleep 0.1; done
dialog_shown && fail "Escape did not close the Open dialog"

# Browse (Alt+0), type the bare name, confirm: it is looked for in the folder the
# program started in, not in the one the settings file names.
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
xdotool key --clearmodifiers alt+0
wait_for xdotool search --onlyvisible --class zanquil --name '.+' || true
sleep 1
xdotool type --delay 5 "pic.png"
xdotool key Return
for _ in $(seq 50); do [ "$(pixel $((preview_x + 120)) $((preview_y + 10)))" = "255,0,255" ] && break; sleep 0.1; done
band=$(pixel $((preview_x + 120)) $((preview_y + 10)))
[ "$band" = "255,0,255" ] || fail "band not magenta after import: $band"
green=$(pixel $((preview_x + 120)) $((preview_y + 90)))
[ "$green" = "0,128,0" ] || fail "picture not shown in the preview: $green"
below=$(pixel $((preview_x + 120)) $((preview_y + 140)))
[ "$below" = "255,0,255" ] || fail "transparent part not magenta: $below"

# Click into the colour list, then type the colour's name.
xdotool mousemove $((422 + 8 + 333 + 40)) $((8 + 12 + 30)) click 1
sleep 0.3
xdotool type --delay 20 "clwhite"
sleep 0.5
white=$(pixel $((preview_x + 120)) $((preview_y + 10)))
[ "$white" = "255,255,255" ] || fail "band not white after choosing clWhite: $white"
import -window root -crop 461x215+422+0 "$work/window.png"
cp "$work/window.png" /tmp/zanquil-e2e-window.png 2>/dev/null || true

# Save (Alt+S) as "result": the file is result.jpg.
# The dialog opens in the folder the program started in: a short relative name
# leaves its name completion little to race with.
xdotool key --clearmodifiers alt+s
wait_for dialog_shown || fail "the Save As dialog did not open"
sleep 0.5 # the dialog takes keys once it has the focus
xdotool type --delay 30 "out/result"
xdotool key Return
wait_for test -s "$work/out/result.jpg" || fail "result.jpg not written"
size=$(identify -format '%wx%h' "$work/out/result.jpg")
[ "$size" = "100x165" ] || fail "saved picture is $size, not 100x165"
[ "$(ls "$work/out")" = "result.jpg" ] || fail "unexpected files: $(ls "$work/out")"

# Closing the window ends the program with exit code 0.
/usr/bin/python3 "$here/x11_close.py" "$wid"
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
code=0; wait "$app" || code=$?
[ "$code" = 0 ] || fail "exit code $code"
app=

# Nothing in HOME was added, removed or changed.
home_after=$(cd "$HOME" && find . | sort)
[ "$home_after" = "$home_before" ] || fail "HOME changed: $(diff <(echo "$home_before") <(echo "$home_after") | tr '\n' ' ')"
cmp -s "$HOME/.config/QtProject.conf" "$work/settings.before" || fail "the settings file was rewritten"
echo "end-to-end: all checks passed"
exit 0
