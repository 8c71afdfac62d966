#!/usr/bin/env bash
# The command-line tool as a user runs it: outputs, messages and exit codes.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

convert -size 40x30 xc:'rgb(0,0,255)' "$work/blue.png"
convert -size 20x10 xc:none "$work/clear.png"
printf 'BM' > "$work/bad.bmp"

# One picture: OUTPUT written exactly as named, W x (H + 65).
"$tool" "$work/blue.png" "$work/out.jpeg"
[ "$(identify -format '%wx%h' "$work/out.jpeg")" = "40x95" ] || fail "size of out.jpeg"
# The default colour is clFuchsia; a name or an RGB value changes it.
band() { convert "$1" -crop 1x1+0+0 -depth 8 txt:- | sed -n 2p | sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/'; }
near() { # "r g b" expected, actual
  read -r a b c <<<"$1"; read -r x y z <<<"$2"
  for d in $((a - x)) $((b - y)) $((c - z)); do [ ${d#-} -le 4 ] || return 1; done
}
near "255 0 255" "$(band "$work/out.jpeg")" || fail "default band colour: $(band "$work/out.jpeg")"
"$tool" --color CLWHITE "$work/clear.png" "$work/white.jpg"
near "255 255 255" "$(band "$work/white.jpg")" || fail "clWhite band"
"$tool" --color '#102030' "$work/clear.png" "$work/rgb.jpg"
near "16 32 48" "$(band "$work/rgb.jpg")" || fail "#102030 band"

# A failure: the input's path, then the message, on stderr; exit code 1; nothing written.
set +e
"$tool" "$work/missing.png" "$work/never.jpg" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "exit code $code for a missing file"
[ "$(cat "$work/err")" = "$work/missing.png: Cannot open file \"$work/missing.png\". No such file or directory" ] ||
  fail "message: $(cat "$work/err")"
[ ! -e "$work/never.jpg" ] || fail "output written after a failure"

# Batch: goes on past failures, lists them at the end.
mkdir "$work/batch"
set +e
"$tool" --out-dir "$work/batch" "$work/blue.png" "$work/bad.bmp" "$work/clear.png" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "batch exit code $code"
[ "$(ls "$work/batch" | tr '\n' ' ')" = "blue.jpg clear.jpg " ] || fail "batch outputs: $(ls "$work/batch")"
grep -qx "$work/bad.bmp: Bitmap image is not valid" "$work/err" || fail "batch message: $(cat "$work/err")"

# The colour list.
[ "$("$tool" --list-colors | wc -l)" = 50 ] || fail "--list-colors"
"$tool" --list-colors | grep -q '^clFuchsia .*255   0 255' || fail "clFuchsia in the list"

# Colours as users type them: name with or without "cl", any case; #RGB and #RRGGBB.
while read -r typed r g b; do
  "$tool" --color "$typed" "$work/clear.png" "$work/typed.jpg"
  near "$r $g $b" "$(band "$work/typed.jpg")" || fail "--color $typed: $(band "$work/typed.jpg")"
done <<'EOF'
clRed       255 0 0
red         255 0 0
RED         255 0 0
skyblue     166 202 240
SkyBlue     166 202 240
btnface     212 208 200
3ddkshadow  64 64 64
#f80        255 136 0
#A6CAF0     166 202 240
EOF
# Unknown colours: exit code 2, nothing written, the closest names offered.
while IFS='|' read -r typed message; do
  set +e
  "$tool" --color "$typed" "$work/blue.png" "$work/x.jpg" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 2 ] || fail "--color $typed: exit code $code"
  [ ! -e "$work/x.jpg" ] || fail "--color $typed: output written"
  [ "$(cat "$work/err")" = "zanquil-compose: $message" ] || fail "--color $typed: $(cat "$work/err")"
done <<'EOF'
skyblu|unknown colour "skyblu" (closest: clSkyBlue, clBlue, clPurple; see --list-colors)
clredd|unknown colour "clredd" (closest: clRed, clGreen, clTeal; see --list-colors)
btn|unknown colour "btn" (closest: clBtnFace, clBtnHighlight, clBtnShadow; see --list-colors)
#12345|unknown colour "#12345" (an RGB value is #RGB or #RRGGBB in hexadecimal)
#ggg|unknown colour "#ggg" (an RGB value is #RGB or #RRGGBB in hexadecimal)
|unknown colour "" (see --list-colors)
EOF

# Version, help and misuse.
"$tool" --version | grep -qxE 'zanquil-compose \(Zanquil图片处理器\) [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+' ||
  fail "--version: $("$tool" --version)"
"$tool" --help | grep -q '^Exit codes: 0 all saved, 1 a file failed, 2 misuse' || fail "exit codes in --help"
while read -r args; do
  set +e
  # shellcheck disable=SC2086
  "$tool" $args >"$work/out" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 2 ] || fail "'$args': exit code $code"
  [ ! -s "$work/out" ] || fail "'$args': wrote to stdout"
  [ -s "$work/err" ] || fail "'$args': no message"
done <<'EOF'
--frobnicate
--color
--out-dir
only-one-file.png
a.png b.jpg c.jpg
--out-dir /tmp
EOF
echo "command line: all checks passed"
