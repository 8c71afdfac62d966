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

# A failure: the program's name, then the message naming the file once, on stderr;
# exit code 1; nothing written.
set +e
"$tool" "$work/missing.png" "$work/never.jpg" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "exit code $code for a missing file"
[ "$(cat "$work/err")" = "zanquil-compose: Cannot open file \"$work/missing.png\". No such file or directory" ] ||
  fail "message: $(cat "$work/err")"
[ ! -e "$work/never.jpg" ] || fail "output written after a failure"

# Batch: goes on past failures, names the file where the message does not, ends with a summary.
mkdir "$work/batch"
set +e
"$tool" --out-dir "$work/batch" "$work/blue.png" "$work/bad.bmp" "$work/clear.png" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "batch exit code $code"
[ "$(ls "$work/batch" | tr '\n' ' ')" = "blue.jpg clear.jpg " ] || fail "batch outputs: $(ls "$work/batch")"
[ "$(cat "$work/err")" = "zanquil-compose: $work/bad.bmp: Bitmap image is not valid
3 pictures: 2 saved, 1 failed" ] || fail "batch messages: $(cat "$work/err")"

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
  [ "$(cat "$work/err")" = "zanquil-compose: $work/keep.png: Output would overwrite an input" ] || fail "same-file message: $(cat "$work/err")"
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
[ "$(cat "$work/err")" = "zanquil-compose: $work/own/b.jpg: Output would overwrite an input
2 pictures: 1 saved, 1 failed" ] || fail "own folder messages: $(cat "$work/err")"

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
[ "$(cat "$work/err")" = "zanquil-compose: $work/stems/a.bmp: Output would overwrite the output of \"$work/stems/a.png\"
zanquil-compose: $work/stems/a.png: Output would overwrite the output of \"$work/stems/a.png\"
3 pictures: 1 saved, 2 failed" ] || fail "stem clash messages: $(cat "$work/err")"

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

# Control characters in names are shown escaped: one failure, one line; a
# name holding escapes is quoted, so that it cannot be read as another.
cp "$work/bad.bmp" "$work/two"$'\n'"lines.bmp"
set +e
"$tool" --out-dir "$work/batch" "$work/two"$'\n'"lines.bmp" "$work/tab"$'\t'"and"$'\x01'".png" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] || fail "control characters exit code $code"
expected="zanquil-compose: \"$work/two\\nlines.bmp\": Bitmap image is not valid
zanquil-compose: Cannot open file \"$work/tab\\tand\\x01.png\". No such file or directory
2 pictures: 0 saved, 2 failed"
[ "$(cat "$work/err")" = "$expected" ] || fail "escaped messages: $(cat "$work/err")"

# "-" as INPUT: the reader is chosen by content, and the result is the one the
# file by its name gives, bytes and messages alike (named "standard input").
data=$(cd "$(dirname "$0")/../data" && pwd)
for ext in png jpg bmp tif; do convert "$work/blue.png" "$work/stdin.$ext"; done
for f in "$work"/stdin.{png,jpg,bmp,tif} "$data/ico/imagemagick_48_32_16.ico" \
         "$data/fuzz/metafile/emf_slow_unit.emf" "$data/fuzz/metafile/wmf_tangled_polygon_slow.wmf" \
         "$data/fuzz/metafile/wmf_short_placeable_header.wmf" "$work/bad.bmp"; do
  rm -f "$work/by_name.jpg" "$work/by_stdin.jpg"
  set +e
  "$tool" "$f" "$work/by_name.jpg" 2>"$work/err_name"; code_name=$?
  "$tool" - "$work/by_stdin.jpg" <"$f" 2>"$work/err_stdin"; code_stdin=$?
  set -e
  [ "$code_name" = "$code_stdin" ] || fail "stdin $f: exit code $code_stdin, by name $code_name"
  [ "$(sed "s|^zanquil-compose: $f:|zanquil-compose: standard input:|" "$work/err_name")" = "$(cat "$work/err_stdin")" ] ||
    fail "stdin $f: message $(cat "$work/err_stdin")"
  if [ "$code_name" = 0 ]; then
    cmp -s "$work/by_name.jpg" "$work/by_stdin.jpg" || fail "stdin $f: other bytes than by name"
  else
    [ ! -e "$work/by_stdin.jpg" ] || fail "stdin $f: output written after a failure"
  fi
done
grep -qx -- "zanquil-compose: standard input: Bitmap image is not valid" "$work/err_stdin" || fail "bad bitmap from stdin: $(cat "$work/err_stdin")"
# Anything without a known signature, an empty stream included.
for content in 'GIF89a not ours' '' '<svg/>'; do
  set +e
  printf '%s' "$content" | "$tool" - "$work/unknown.jpg" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: standard input: Unknown picture format" ] ||
    fail "unknown content '$content' ($code): $(cat "$work/err")"
  [ ! -e "$work/unknown.jpg" ] || fail "unknown content: output written"
done
# ...and refused as soon as its first bytes can begin no signature, while the
# writer still holds the pipe open: no waiting for the rest of the 44 bytes.
for head in 'GIF89a' '\0\0\1\0\0\0' 'II\0*'; do
  [ "$(python3 -c '
import subprocess, sys
p = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
p.stdin.write(sys.argv[1].encode().decode("unicode_escape").encode("latin-1")); p.stdin.flush()
try:
    p.wait(timeout=10)
    print(p.returncode, p.stderr.read().decode().strip())
except subprocess.TimeoutExpired:
    p.kill(); print("still waiting")' "$head" "$tool" - "$work/unknown.jpg")" = "1 zanquil-compose: standard input: Unknown picture format" ] ||
    fail "stream starting $head held open: not refused at once"
done

# "-" as OUTPUT: the same JPEG on standard output, also in a pipe from standard input.
"$tool" --color red "$work/blue.png" "$work/file.jpg"
"$tool" --color red "$work/blue.png" - >"$work/stdout.jpg"
cmp -s "$work/file.jpg" "$work/stdout.jpg" || fail "stdout bytes differ from the file's"
cat "$work/blue.png" | "$tool" --color red - - | cmp -s "$work/file.jpg" - || fail "stdin to stdout"
# Never JPEG data on a terminal; a full device is a failure, not a success.
if script -qec true /dev/null >/dev/null 2>&1; then
  set +e
  script -qec "'$tool' '$work/blue.png' -" /dev/null >"$work/tty" 2>&1; code=$?
  set -e
  [ "$code" = 2 ] || fail "stdout on a terminal: exit code $code"
  [ "$(tr -d '\r' <"$work/tty")" = "zanquil-compose: standard output is a terminal; redirect it or name an OUTPUT file
Try 'zanquil-compose --help' for more information." ] || fail "stdout on a terminal: $(cat -v "$work/tty")"
else
  echo "note: script(1) missing; terminal refusal not checked"
fi
set +e
"$tool" "$work/blue.png" - >/dev/full 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: Cannot write standard output. No space left on device" ] ||
  fail "stdout on /dev/full ($code): $(cat "$work/err")"
# Appending the JPEG to its own input through a redirection is refused like a named output.
cp "$work/blue.png" "$work/append.png"
set +e
"$tool" "$work/append.png" - >>"$work/append.png" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] && cmp -s "$work/blue.png" "$work/append.png" || fail "stdout appended to the input ($code)"

# Jobs: any number of jobs gives the bytes, the messages and the order of one job.
mkdir "$work/jobs_in"
convert -size 1600x1200 plasma:fractal "$work/jobs_in/a_large.png"
for i in 1 2 3; do convert -size $((i * 7))x5 xc:green "$work/jobs_in/small_$i.bmp"; done
cp "$work/bad.bmp" "$work/jobs_in/broken.bmp"
cp "$data/fuzz/metafile/emf_slow_unit.emf" "$work/jobs_in/meta.emf"
inputs=("$work/jobs_in/a_large.png" "$work/jobs_in/broken.bmp" "$work/jobs_in/small_1.bmp"
        "$work/jobs_in/meta.emf" "$work/jobs_in/missing.png" "$work/jobs_in/small_2.bmp"
        "$work/jobs_in/small_3.bmp")
for jobs in 1 3 "--jobs=2" "-j7"; do
  case $jobs in -*) opt=("$jobs") ;; *) opt=(-j "$jobs") ;; esac
  mkdir "$work/jobs_out$jobs"
  set +e
  "$tool" "${opt[@]}" --out-dir "$work/jobs_out$jobs" "${inputs[@]}" 2>"$work/err$jobs"; code=$?
  set -e
  [ "$code" = 1 ] || fail "-j $jobs: exit code $code"
done
[ "$(cat "$work/err1")" = "zanquil-compose: $work/jobs_in/broken.bmp: Bitmap image is not valid
zanquil-compose: Cannot open file \"$work/jobs_in/missing.png\". No such file or directory
7 pictures: 5 saved, 2 failed" ] || fail "-j 1 messages: $(cat "$work/err1")"
for jobs in 3 "--jobs=2" "-j7"; do
  cmp -s "$work/err1" "$work/err$jobs" || fail "-j $jobs messages: $(cat "$work/err$jobs")"
  diff -r "$work/jobs_out1" "$work/jobs_out$jobs" >/dev/null || fail "-j $jobs outputs differ from -j 1"
done
# Progress on a terminal follows the inputs' order, though the large first one finishes last.
if script -qec true /dev/null >/dev/null 2>&1; then
  mkdir "$work/jobs_tty"
  script -qec "'$tool' -j 3 --out-dir '$work/jobs_tty' ${inputs[*]} 2>&1 >/dev/null" /dev/null | tr -d '\r' >"$work/progress" || true
  expected="[1/7] $work/jobs_in/a_large.png
[2/7] $work/jobs_in/broken.bmp
zanquil-compose: $work/jobs_in/broken.bmp: Bitmap image is not valid
[3/7] $work/jobs_in/small_1.bmp
[4/7] $work/jobs_in/meta.emf
[5/7] $work/jobs_in/missing.png
zanquil-compose: Cannot open file \"$work/jobs_in/missing.png\". No such file or directory
[6/7] $work/jobs_in/small_2.bmp
[7/7] $work/jobs_in/small_3.bmp
7 pictures: 5 saved, 2 failed"
  [ "$(cat "$work/progress")" = "$expected" ] || fail "progress on a terminal: $(cat "$work/progress")"
fi
for bad in 0 65 x -1 ""; do
  set +e
  "$tool" -j "$bad" --out-dir "$work/jobs_out1" "$work/blue.png" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 2 ] && [ "$(cat "$work/err")" = "zanquil-compose: --jobs needs a whole number from 1 to 64, not \"$bad\"
Try 'zanquil-compose --help' for more information." ] || fail "-j '$bad' ($code): $(cat "$work/err")"
done
set +e
"$tool" --out-dir "$work/jobs_out1" "$work/blue.png" - 2>"$work/err"; code=$?
set -e
[ "$code" = 2 ] && [ "$(cat "$work/err")" = "zanquil-compose: standard input (-) cannot be part of a batch; use zanquil-compose - OUTPUT
Try 'zanquil-compose --help' for more information." ] || fail "- in a batch ($code): $(cat "$work/err")"

# Batch outputs that are one file through a link: the later input is refused,
# naming the first, whether the link's target exists yet or not.
convert -size 5x5 xc:red "$work/stems/b.png"
for existing in no yes; do
  rm -rf "$work/linked"; mkdir "$work/linked"
  ln -s a.jpg "$work/linked/b.jpg"
  [ "$existing" = no ] || cp "$work/out.jpeg" "$work/linked/a.jpg"
  set +e
  "$tool" -j 2 --out-dir "$work/linked" "$work/stems/a.png" "$work/stems/b.png" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: $work/stems/b.png: Output would overwrite the output of \"$work/stems/a.png\"
2 pictures: 1 saved, 1 failed" ] || fail "outputs linked ($existing, $code): $(cat "$work/err")"
  [ "$(identify -format '%wx%h' "$work/linked/a.jpg")" = "7x70" ] && [ -L "$work/linked/b.jpg" ] ||
    fail "outputs linked ($existing): a.jpg is not a.png's"
done

# A link made once the run is planned (here while the first output is being
# written) is checked again as the next save begins: b's picture replaces
# neither a's output nor an input.
mkdir "$work/late"
convert -size 3000x2000 gradient:red-blue "$work/late/a.png"
convert -size 5x5 xc:red "$work/late/b.png"
cp "$work/late/a.png" "$work/late/a.orig"
for link in a.jpg ../a.png; do
  rm -rf "$work/late/out"; mkdir "$work/late/out"
  python3 - "$tool" "$work/late" "$link" >"$work/err" <<'EOF'
import os, signal, subprocess, sys, time
tool, late, link = sys.argv[1:]
out = late + "/out"
p = subprocess.Popen([tool, "-j", "1", "--out-dir", out, late + "/a.png", late + "/b.png"], stderr=subprocess.PIPE)
while not any(n.startswith(".zanquil-") for n in os.listdir(out)) and p.poll() is None:
    time.sleep(0.0005)
p.send_signal(signal.SIGSTOP)
os.symlink(link, out + "/b.jpg")
p.send_signal(signal.SIGCONT)
err = p.communicate()[1].decode()
print(p.returncode, err.strip())
EOF
  if [ "$link" = a.jpg ]; then why="the output of \"$work/late/a.png\""; else why="an input"; fi
  [ "$(cat "$work/err")" = "1 zanquil-compose: $work/late/b.png: Output would overwrite $why
2 pictures: 1 saved, 1 failed" ] || fail "link made during the run to $link: $(cat "$work/err")"
  [ "$(identify -format '%wx%h' "$work/late/out/a.jpg")" = "3000x2065" ] && cmp -s "$work/late/a.png" "$work/late/a.orig" ||
    fail "link made during the run to $link: a file was replaced"
done

# An endless standard input that is no picture is refused once its first bytes
# are in, not read whole: the writer is cut off after a few pipe buffers.
set +e
python3 -c '
import sys
n = 0
try:
    while n < 256 << 20:
        sys.stdout.buffer.write(bytes(1 << 16)); sys.stdout.buffer.flush(); n += 1 << 16
except BrokenPipeError:
    pass
open(sys.argv[1], "w").write(str(n))' "$work/written" | "$tool" - "$work/zero.jpg" 2>"$work/err"; code=${PIPESTATUS[1]}
set -e
[ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: standard input: Unknown picture format" ] ||
  fail "endless zeros on stdin ($code): $(cat "$work/err")"
[ "$(cat "$work/written")" -lt $((1 << 20)) ] || fail "endless stdin: $(cat "$work/written") bytes read before refusing"

# Endless standard input behind each signature, in a 300 MiB memory control
# group: refused with a message once the bytes would leave too little to
# decode them, never killed. (Sanitizers reserve more than the limit.)
. "$(dirname "$0")/memory_cgroup.sh"
reason=$(memory_cgroup_reason)
grep -q __asan_init "$tool" && reason="a sanitizer build"
if [ -n "$reason" ]; then
  echo "skipped endless standard input in a memory control group: $reason"
else
  for sig in '\x89PNG\r\n\x1a\n' '\xff\xd8\xff' 'II*\0' 'MM\0+' 'BM' '\xd7\xcd\xc6\x9a'; do
    set +e
    (printf "$sig"; cat /dev/zero) | in_memory_cgroup 300M "$tool" - "$work/endless.jpg" 2>"$work/err"; code=${PIPESTATUS[1]}
    set -e
    [ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: standard input: Out of system resources" ] ||
      fail "endless standard input after $sig in 300 MiB ($code): $(cat "$work/err")"
  done
fi

# A reader that goes away ends the program by SIGPIPE, silently, as it ends
# cat or cjpeg; /dev/stdout is standard output under another name.
closed_pipe() { # runs the tool with a standard output nobody reads: "status stderr"
  python3 -c '
import os, subprocess, sys
r, w = os.pipe(); os.close(r)
p = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE)
print(p.returncode, p.stderr.decode(errors="replace").strip())' "$@"
}
for out in - /dev/stdout /proc/self/fd/1; do
  [ "$(closed_pipe "$tool" "$work/blue.png" "$out")" = "-13 " ] ||
    fail "closed pipe as $out: $(closed_pipe "$tool" "$work/blue.png" "$out")"
done

# A standard error nobody reads costs messages, never files: the batch goes
# on past a failure it cannot report, saves the rest and leaves no temporary file.
rm -rf "$work/noerr"; mkdir "$work/noerr"
[ "$(python3 -c '
import os, subprocess, sys
r, w = os.pipe(); os.close(r)
print(subprocess.run(sys.argv[1:], stderr=w).returncode)' "$tool" -j 2 --out-dir "$work/noerr" "$work/bad.bmp" "$work/blue.png" "$work/clear.png")" = 1 ] ||
  fail "standard error closed: exit code"
[ "$(ls -A "$work/noerr" | tr '\n' ' ')" = "blue.jpg clear.jpg " ] || fail "standard error closed: $(ls -A "$work/noerr")"

# Names that could reorder or take over the terminal: C1 controls (raw and as
# UTF-8), bidirectional marks and DEL are escaped; other text, CJK included
# (whose UTF-8 holds bytes 0x80-0x9F), is kept.
name="$work/图"$'\xc2\x9b'"x"$'\xe2\x80\xae'"gpj"$'\x9b'$'\xe2\x81\xa6'$'\x7f'".png"
set +e
"$tool" "$name" "$work/never.jpg" 2>"$work/err"; code=$?
set -e
[ "$(cat "$work/err")" = "zanquil-compose: Cannot open file \"$work/图\\u009bx\\u202egpj\\x9b\\u2066\\x7f.png\". No such file or directory" ] ||
  fail "escaped names ($code): $(cat "$work/err")"

# Invisible characters too: format characters (zero-width space and joiner,
# word joiner, byte order mark, soft hyphen, Mongolian vowel separator,
# interlinear annotation, a tag) and the Hangul fillers; é is kept.
name="$work/é"$'\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf\xc2\xad\xe1\xa0\x8e\xe1\x85\x9f\xe3\x85\xa4\xef\xbf\xb9\xf3\xa0\x81\x81'".png"
set +e
"$tool" "$name" "$work/never.jpg" 2>"$work/err"; code=$?
set -e
[ "$(cat "$work/err")" = "zanquil-compose: Cannot open file \"$work/é\\u200b\\u200d\\u2060\\ufeff\\u00ad\\u180e\\u115f\\u3164\\ufff9\\U000e0041.png\". No such file or directory" ] ||
  fail "invisible characters in names ($code): $(cat "$work/err")"

# Options as GNU tools take them: anywhere, "--" ends them, one line of
# complaint and a pointer to --help.
while IFS='|' read -r args message; do
  set +e
  # shellcheck disable=SC2086
  "$tool" $args >"$work/out" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 2 ] && [ ! -s "$work/out" ] && [ "$(cat "$work/err")" = "zanquil-compose: $message
Try 'zanquil-compose --help' for more information." ] || fail "'$args' ($code): $(cat "$work/err")"
done <<'EOF'
|missing operand
a.png|missing operand
--out-dir /tmp|missing operand
a.png b.jpg c.jpg|extra operand 'c.jpg'
--x a.png b.jpg|unrecognized option '--x'
a.png -z b.jpg|invalid option -- 'z'
a.png b.jpg --out-dir|option '--out-dir' requires an argument
--color nosuch a.png b.jpg|unknown colour "nosuch" (see --list-colors)
--list-colors extra|extra operand 'extra'
a.png b.jpg --list-colors|extra operand 'a.png'
EOF
# getopt's own complaints show the option escaped like any other name: an
# escape sequence in an unknown option never reaches the terminal raw.
for opt in $'--\e]0;T\a' $'-\x9b'; do
  set +e
  "$tool" "$opt" a.png b.jpg >"$work/out" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 2 ] && ! grep -q $'[\e\a\x9b]' "$work/err" &&
    grep -qxF -e "zanquil-compose: unrecognized option '--\\x1b]0;T\\x07'" -e "zanquil-compose: invalid option -- '\\x9b'" "$work/err" ||
    fail "unknown option shown raw ($code): $(cat -v "$work/err")"
done
(cd "$work" && cp blue.png ./-dash.png && "$tool" -- -dash.png dash.jpg && "$tool" blue.png after.jpg --color red)
[ "$(identify -format '%wx%h' "$work/dash.jpg")" = "40x95" ] || fail "-- before a name starting with -"
near "255 0 0" "$(band "$work/after.jpg")" || fail "--color after the operands"

# Jobs of one run share one memory budget. Under a data limit that takes one
# 3000x3000 interlaced picture (held whole) at a time, four of them with -j 4
# are all saved; a 5000x5000 one, too large even alone, is refused without
# leaving its temporary file. (Sanitizers reserve more than the limit.)
if grep -q __asan_init "$tool"; then
  echo "note: sanitizer build; shared memory budget not checked"
else
  python3 - "$work" <<'EOF'
import struct, sys, zlib
def interlaced_png(path, w, h):
    z, data = zlib.compressobj(9), b''
    for x0, y0, dx, dy in [(0,0,8,8),(4,0,8,8),(0,4,4,8),(2,0,4,4),(0,2,2,4),(1,0,2,2),(0,1,1,2)]:
        cols, rows = max(0, (w - x0 + dx - 1) // dx), max(0, (h - y0 + dy - 1) // dy)
        if cols and rows:
            row = bytes(1 + cols * 3)
            data += b''.join(z.compress(row) for _ in range(rows))
    data += z.flush()
    chunk = lambda kind, body: struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 1))
                + chunk(b'IDAT', data) + chunk(b'IEND', b''))
interlaced_png(sys.argv[1] + '/p1.png', 3000, 3000)
interlaced_png(sys.argv[1] + '/q.png', 5000, 5000)
EOF
  for i in 2 3 4; do cp "$work/p1.png" "$work/p$i.png"; done
  mkdir "$work/budget"
  set +e
  (ulimit -d 100000 && "$tool" -j 4 --out-dir "$work/budget" "$work"/p1.png "$work"/p2.png "$work"/q.png \
    "$work"/p3.png "$work"/p4.png) 2>"$work/err"; code=$?
  set -e
  [ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: $work/q.png: Out of system resources
5 pictures: 4 saved, 1 failed" ] || fail "shared memory budget ($code): $(cat "$work/err")"
  [ "$(ls -A "$work/budget" | tr '\n' ' ')" = "p1.jpg p2.jpg p3.jpg p4.jpg " ] ||
    fail "shared memory budget left: $(ls -A "$work/budget")"
  # Too little memory for the threads themselves: the jobs go on with fewer.
  mkdir "$work/few_threads"
  (ulimit -d 20000 && "$tool" -j 4 --out-dir "$work/few_threads" "$work/blue.png" "$work/stems/a.bmp" \
    "$work/stems/b.png" 2>/dev/null) || fail "no room for threads"
fi

# A batch that saved everything is silent where nobody watches (cron, CI); the
# summary comes when a file failed or standard error is a terminal. --quiet
# leaves only the errors.
mkdir "$work/quiet"
"$tool" --out-dir "$work/quiet" "$work/blue.png" "$work/clear.png" 2>"$work/err" || fail "quiet batch failed"
[ ! -s "$work/err" ] || fail "a batch that saved everything said: $(cat "$work/err")"
for quiet in -q --quiet; do
  set +e
  "$tool" "$quiet" --out-dir "$work/quiet" "$work/blue.png" "$work/bad.bmp" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: $work/bad.bmp: Bitmap image is not valid" ] ||
    fail "$quiet with a failure ($code): $(cat "$work/err")"
done
if script -qec true /dev/null >/dev/null 2>&1; then
  on_terminal() { script -qec "$1 2>&1 >/dev/null" /dev/null | tr -d '\r' || true; }
  said=$(on_terminal "'$tool' --out-dir '$work/quiet' '$work/blue.png'")
  [ "$said" = "[1/1] $work/blue.png
1 picture: 1 saved, 0 failed" ] || fail "summary on a terminal: $said"
  said=$(on_terminal "'$tool' -q --out-dir '$work/quiet' '$work/blue.png' '$work/bad.bmp'")
  [ "$said" = "zanquil-compose: $work/bad.bmp: Bitmap image is not valid" ] || fail "--quiet on a terminal: $said"
fi

# What --help, --version and --list-colors print is checked as coreutils check
# it: a failed write is an error.
for args in --help --version --list-colors; do
  set +e
  "$tool" $args >/dev/full 2>"$work/err"; code=$?
  set -e
  [ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: write error: No space left on device" ] ||
    fail "$args into /dev/full ($code): $(cat "$work/err")"
done

# Odd operands: a folder is no picture whatever its name, an empty name is
# named, and a name is quoted so that its quotes and backslashes cannot be
# misread (bare in front of a message only where it is plain).
mkdir "$work/odd" "$work/odd/photos" "$work/odd/folder.png"
for name in 'a: b.bmp' 'say "hi".bmp' 'back\slash.bmp' ' lead.bmp'; do cp "$work/bad.bmp" "$work/odd/$name"; done
while IFS='|' read -r input message; do
  set +e
  (cd "$work/odd" && "$tool" "$input" never.jpg) 2>"$work/err"; code=$?
  set -e
  [ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: $message" ] || fail "input '$input' ($code): $(cat "$work/err")"
  [ ! -e "$work/odd/never.jpg" ] || fail "input '$input': output written"
done <<'EOF'
photos|Cannot open file "photos". Is a directory
folder.png|Cannot open file "folder.png". Is a directory
photos/|Cannot open file "photos/". Is a directory
|Cannot open file "". No such file or directory
say "hi".png|Cannot open file "say \"hi\".png". No such file or directory
back\slash.png|Cannot open file "back\\slash.png". No such file or directory
a: b.bmp|"a: b.bmp": Bitmap image is not valid
say "hi".bmp|"say \"hi\".bmp": Bitmap image is not valid
back\slash.bmp|"back\\slash.bmp": Bitmap image is not valid
 lead.bmp|" lead.bmp": Bitmap image is not valid
EOF
set +e
(cd "$work/odd" && "$tool" --out-dir 'no"where' ../blue.png) 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] && [ "$(cat "$work/err")" = 'zanquil-compose: cannot write into folder "no\"where". No such file or directory' ] ||
  fail "quoted out-dir ($code): $(cat "$work/err")"

# A pipe or device given by name is read by its content, as standard input is,
# with the bytes and messages the file gives by its own name.
for f in "$work/stdin.png" "$work/stdin.tif" "$data/fuzz/metafile/emf_slow_unit.emf" "$work/bad.bmp"; do
  rm -f "$work/by_name.jpg" "$work/by_pipe.jpg"
  set +e
  "$tool" "$f" "$work/by_name.jpg" 2>"$work/err_name"; code_name=$?
  "$tool" <(cat "$f") "$work/by_pipe.jpg" 2>"$work/err_pipe"; code_pipe=$?
  set -e
  [ "$code_name" = "$code_pipe" ] || fail "pipe $f: exit code $code_pipe, by name $code_name"
  [ "$(sed "s|^zanquil-compose: $f:|zanquil-compose: PIPE:|" "$work/err_name")" = \
    "$(sed -E 's|^zanquil-compose: /dev/fd/[0-9]+:|zanquil-compose: PIPE:|' "$work/err_pipe")" ] ||
    fail "pipe $f: message $(cat "$work/err_pipe")"
  if [ "$code_name" = 0 ]; then
    cmp -s "$work/by_name.jpg" "$work/by_pipe.jpg" || fail "pipe $f: other bytes than by name"
  fi
done
mkfifo "$work/fifo"
cat "$work/blue.png" >"$work/fifo" &
writer=$!
"$tool" "$work/fifo" "$work/fifo.jpg" 2>"$work/err" || fail "a FIFO by name: $(cat "$work/err")"
kill "$writer" 2>/dev/null || true # still waiting for a reader when the FIFO was not read
wait "$writer" 2>/dev/null || true
"$tool" "$work/blue.png" "$work/blue.jpg"
cmp -s "$work/blue.jpg" "$work/fifo.jpg" || fail "a FIFO by name: other bytes"
set +e
"$tool" /dev/zero "$work/zero.jpg" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: /dev/zero: Unknown picture format" ] ||
  fail "/dev/zero ($code): $(cat "$work/err")"
# In a batch whose jobs run on other threads, a metafile from a pipe needs the
# player that the main thread starts.
mkdir "$work/piped"
"$tool" -j 2 --out-dir "$work/piped" "$work/blue.png" <(cat "$data/fuzz/metafile/emf_slow_unit.emf") 2>"$work/err" ||
  fail "pipe in a batch: $(cat "$work/err")"
"$tool" "$data/fuzz/metafile/emf_slow_unit.emf" "$work/emf.jpg"
piped=("$work"/piped/[0-9]*.jpg)
cmp -s "$work/emf.jpg" "${piped[0]}" || fail "pipe in a batch: other bytes than by name"

# OUTPUT is written as named, JPEG data whatever its name; a name that hides
# it gets one warning, unless --quiet. Pipes and devices have no type to hide.
mkdir -p "$work/named/sub.d"
for out in out.png noext sub.d/noext; do
  "$tool" "$work/blue.png" "$work/named/$out" 2>"$work/err" || fail "output $out: $(cat "$work/err")"
  [ "$(cat "$work/err")" = "zanquil-compose: warning: JPEG data written to \"$work/named/$out\", whose name does not end in .jpg, .jpeg, .jpe or .jfif" ] ||
    fail "output $out: $(cat "$work/err")"
  [ "$(identify -format '%m %wx%h' "$work/named/$out")" = "JPEG 40x95" ] || fail "output $out not written as named"
done
for out in "$work/named/a.jpg" "$work/named/b.JPEG" "$work/named/c.jpe" "$work/named/d.Jfif" /dev/null -; do
  "$tool" "$work/blue.png" "$out" >/dev/null 2>"$work/err" || fail "output $out: $(cat "$work/err")"
  [ ! -s "$work/err" ] || fail "output $out: $(cat "$work/err")"
done
"$tool" --quiet "$work/blue.png" "$work/named/quiet.png" 2>"$work/err"
[ ! -s "$work/err" ] && [ -s "$work/named/quiet.png" ] || fail "--quiet output: $(cat "$work/err")"
set +e
"$tool" "$work/missing.png" "$work/named/never.png" 2>"$work/err"; code=$?
set -e
[ "$code" = 1 ] && [ "$(cat "$work/err")" = "zanquil-compose: Cannot open file \"$work/missing.png\". No such file or directory" ] ||
  fail "failed output with a warning ($code): $(cat "$work/err")"

# Every example message of the manual page and the README is one the program
# prints: each is looked for among the messages of the runs below (the
# numbers of a summary line aside).
src=$(cd "$(dirname "$0")/../.." && pwd)
ex=$work/examples
mkdir "$ex" "$ex/photos" "$ex/out"
cp "$work/bad.bmp" "$ex/bad.bmp"
cp "$work/bad.bmp" "$ex/a: b.bmp"
cp "$work/blue.png" "$ex/logo.png"
(
  cd "$ex"
  set +e
  "$tool" missing.png never.jpg
  "$tool" bad.bmp never.jpg
  "$tool" photos never.jpg
  "$tool" 'a: b.bmp' never.jpg
  printf 'x' | "$tool" - never.jpg
  "$tool" logo.png - >/dev/full
  "$tool" logo.png logo.png
  "$tool" logo.png out.png
  "$tool" --out-dir out logo.png bad.bmp
  "$tool" --help >/dev/full
  for misuse in "" --x "a b c.jpg" "--color skyblu a b" "--color nosuch a b"; do
    # shellcheck disable=SC2086
    "$tool" $misuse
  done
) >/dev/null 2>"$work/said" || true
python3 - "$src/man/zanquil-compose.1.in" "$src/README.md" "$work/said" <<'EOF' || fail "examples the program does not print"
import re, sys
man, readme, said = (open(p, encoding="utf-8").read() for p in sys.argv[1:])
def shape(line):  # a summary line stands for any numbers
    return re.sub(r"^\d+ pictures?: \d+ saved, \d+ failed$", "N pictures: N saved, N failed", line)
def unroff(text):
    for a, b in (("\\(dq", '"'), ("\\(aq", "'"), ("\\-", "-"), ("\\e", "\\")):
        text = text.replace(a, b)
    return text
examples = []
for block in re.findall(r"^\.nf\n(.*?)^\.fi$", man, re.S | re.M):
    examples += [unroff(l) for l in block.splitlines()]
examples += [unroff(m) for m in re.findall(r'\\\(dq "([^"]*)" \\\(dq', man)]
for block in re.findall(r"(?:^    .*\n)+", readme, re.M):
    examples += [l[4:] for l in block.splitlines()]
examples += re.findall(r"`([^`]*)`", readme)
examples = [e for e in examples if re.match(r"zanquil-compose: |Try |\d+ pictures?: ", e)]
printed = {shape(l) for l in said.splitlines()}
missing = [e for e in examples if shape(e) not in printed]
for e in missing:
    print("not printed:", e)
sys.exit(1 if missing or len(examples) < 10 else 0)
EOF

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
# Unknown colours: exit code 2, nothing written, the names within a few
# letters offered, or only the list when none is near.
while IFS='|' read -r typed message; do
  set +e
  "$tool" --color "$typed" "$work/blue.png" "$work/x.jpg" 2>"$work/err"; code=$?
  set -e
  [ "$code" = 2 ] || fail "--color $typed: exit code $code"
  [ ! -e "$work/x.jpg" ] || fail "--color $typed: output written"
  [ "$(cat "$work/err")" = "zanquil-compose: $message
Try 'zanquil-compose --help' for more information." ] || fail "--color $typed: $(cat "$work/err")"
done <<'EOF'
skyblu|unknown colour "skyblu" (closest: clSkyBlue; see --list-colors)
clredd|unknown colour "clredd" (closest: clRed; see --list-colors)
btn|unknown colour "btn" (closest: clBtnFace, clBtnHighlight, clBtnShadow; see --list-colors)
gradient|unknown colour "gradient" (closest: clGradientActiveCaption, clGradientInactiveCaption; see --list-colors)
medgrey|unknown colour "medgrey" (closest: clMedGray; see --list-colors)
nosuch|unknown colour "nosuch" (see --list-colors)
rgb(1,2,3)|unknown colour "rgb(1,2,3)" (see --list-colors)
navyblue|unknown colour "navyblue" (see --list-colors)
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
