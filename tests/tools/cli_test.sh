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

# Into a pipe, as /dev/stdout is (that link leads to /proc/self/fd/1).
[ "$("$tool" "$work/blue.png" /proc/self/fd/1 | identify -format '%wx%h' -)" = "40x95" ] || fail "output into a pipe"

# No output ever replaces an input: the same name, or a link to it.
cp "$work/blue.png" "$work/keep.png"
ln -s keep.png "$work/alias.jpg"
for out in "$work/keep.png" "$work/alias.jpg"; do
  set +e
  "$tool" "$work/keep.png" "$out" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 1 ] || fail "exit code $code writing over the input as $out"
  [ "$(cat "$work/err")" = "$work/keep.png: Output would overwrite an input" ] || fail "same-file message: $(cat "$work/err")"
  cmp -s "$work/blue.png" "$work/keep.png" || fail "the input was overwritten through $out"
done

# --out-dir in the inputs' own folder: a JPEG input is refused, the rest is written.
mkdir "$work/own"
cp "$work/out.jpeg" "$work/own/b.jpg"
cp "$work/blue.png" "$work/own/c.png"
set +e
"$tool" --out-dir "$work/own" "$work/own/b.jpg" "$work/own/c.png" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "own folder exit code $code"
cmp -s "$work/out.jpeg" "$work/own/b.jpg" || fail "b.jpg was rewritten in place"
[ "$(identify -format '%wx%h' "$work/own/c.jpg")" = "40x95" ] || fail "c.jpg not written"
[ "$(cat "$work/err")" = "$work/own/b.jpg: Output would overwrite an input
1 of 2 files failed" ] || fail "own folder messages: $(cat "$work/err")"

# Two inputs with one stem: the first keeps the name, the later one is refused
# before anything is written, naming the earlier one.
mkdir "$work/stems" "$work/clash"
convert -size 7x5 xc:red "$work/stems/a.png"
convert -size 9x5 xc:red "$work/stems/a.bmp"
set +e
"$tool" --out-dir "$work/clash" "$work/stems/a.png" "$work/stems/a.bmp" "$work/stems/a.png" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "stem clash exit code $code"
[ "$(identify -format '%wx%h' "$work/clash/a.jpg")" = "7x70" ] || fail "a.jpg is not the first input's"
[ "$(cat "$work/err")" = "$work/stems/a.bmp: Output would overwrite the output of \"$work/stems/a.png\"
$work/stems/a.png: Output would overwrite the output of \"$work/stems/a.png\"
2 of 3 files failed" ] || fail "stem clash messages: $(cat "$work/err")"

# An unusable --out-dir: one message and exit code 1 before any picture is read
# (the bad bitmaps would each add a message).
set +e
"$tool" --out-dir "$work/nowhere" "$work/bad.bmp" "$work/bad.bmp" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "missing out-dir exit code $code"
[ "$(cat "$work/err")" = "zanquil-compose: cannot write into folder \"$work/nowhere\". No such file or directory" ] ||
  fail "missing out-dir message: $(cat "$work/err")"
set +e
"$tool" --out-dir "$work/blue.png" "$work/bad.bmp" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: cannot write into folder \"$work/blue.png\". Not a directory" ] ||
  fail "file as out-dir ($code): $(cat "$work/err")"
# A folder without write permission, asked as an ordinary user (root writes anywhere).
mkdir "$work/locked"
chmod 555 "$work/locked"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$work"
  cp "$tool" "$work/tool"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  tool_as_user=$work/tool
else
  tool_as_user=$tool
fi
if "${as_user[@]}" "$tool_as_user" --help >/dev/null 2>&1; then
  set +e
  "${as_user[@]}" "$tool_as_user" --out-dir "$work/locked" "$work/bad.bmp" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: cannot write into folder \"$work/locked\". Permission denied" ] ||
    fail "locked out-dir ($code): $(cat "$work/err")"
else
  echo "note: cannot run the tool as an ordinary user here; locked out-dir not checked"
fi

# Control characters in names are shown escaped: one failure, one line.
cp "$work/bad.bmp" "$work/two"$'\n'"lines.bmp"
set +e
"$tool" --out-dir "$work/batch" "$work/two"$'\n'"lines.bmp" "$work/tab"$'\t'"and"$'\x01'".png" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "control characters exit code $code"
expected="$work/two\\nlines.bmp: Bitmap image is not valid
$work/tab\\tand\\x01.png: Cannot open file \"$work/tab\\tand\\x01.png\". No such file or directory
2 of 2 files failed"
[ "$(cat "$work/err")" = "$expected" ] || fail "escaped messages: $(cat "$work/err")"

# The colour list.
[ "$("$tool" --list-colors | wc -l)" = 50 ] || fail "--list-colors"
"$tool" --list-colors | grep -q '^clFuchsia .*255   0 255' || fail "clFuchsia in the list"
set +e
"$tool" --color nosuch "$work/blue.png" "$work/x.jpg" 2>/dev/null; code=$?
set -e
[ "$code" = 2 ] || fail "unknown colour exit code $code"
echo "command line: all checks passed"
