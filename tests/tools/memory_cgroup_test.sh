#!/usr/bin/env bash
# The command line in a 150 MiB memory control group, as in a container or a
# CI runner: every picture that saves alone saves beside the others at any
# -j, the kernel kills nothing, no temporary file is left. Skips (77) where
# no memory group can be made.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The sanitizers' shadow memory and quarantine alone take more than the limit.
if grep -q __asan_init "$tool"; then
  echo "skipped: a sanitizer build"
  exit 77
fi

in_group() { "$here/in_memory_cgroup.sh" "$work/report" 150 "$@"; }
set +e
in_group true
code=$?
set -e
[ "$code" = 77 ] && exit 77
[ "$code" = 0 ] || fail "could not run in a memory group"

# Two metafiles of 176 bytes whose frame is 4000 x 3000, one rectangle each.
for n in 1 2; do
  python3 - "$work/frame$n.emf" "$n" <<'EOF'
import struct, sys
recs = struct.pack("<II4i", 43, 24, 0, 0, 4000, 3000) + struct.pack("<III", 18, 12, int(sys.argv[2]))
recs += struct.pack("<III", 19, 12, 1) + struct.pack("<IIIII", 14, 20, 0, 0, 20)
head = struct.pack("<II4i4iIIIIHH", 1, 108, 0, 0, 3999, 2999, 0, 0, 399999, 299999,
                   0x464D4520, 0x10000, 108 + len(recs), 5, 4, 0)
head += struct.pack("<III4i", 0, 0, 0, 1000, 1000, 1000, 1000) + struct.pack("<III2i", 0, 0, 0, 1000000, 1000000)
open(sys.argv[1], "wb").write(head + recs)
EOF
done
# 4000 rectangles excluded from the clip, each before a save, in a frame of
# 2000 x 1500; then a rectangle over it all.
python3 - "$work/saves.emf" <<'EOF'
import struct, sys
recs = b"".join(struct.pack("<II4i", 29, 24, i * 37 % 1900, i * 53 % 1400, i * 37 % 1900 + 7, i * 53 % 1400 + 5)
                + struct.pack("<II", 33, 8) for i in range(4000))
recs += struct.pack("<II4i", 43, 24, 0, 0, 2000, 1500) + struct.pack("<IIIII", 14, 20, 0, 0, 20)
head = struct.pack("<II4i4iIIIIHH", 1, 108, 0, 0, 1999, 1499, 0, 0, 199999, 149999,
                   0x464D4520, 0x10000, 108 + len(recs), 8003, 4, 0)
head += struct.pack("<III4i", 0, 0, 0, 1000, 1000, 1000, 1000) + struct.pack("<III2i", 0, 0, 0, 1000000, 1000000)
open(sys.argv[1], "wb").write(head + recs)
EOF
convert -size 4000x3000 gradient:red-blue -interlace JPEG -quality 85 "$work/progressive.jpg"
convert -size 3000x3000 gradient:green-yellow -interlace PNG "$work/interlaced.png"

# Runs the tool on the inputs in the group; checks everything was saved.
batch() { # jobs inputs...
  local jobs=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out"
  set +e
  in_group "$tool" -j "$jobs" --out-dir "$work/out" "$@" 2>"$work/err"
  code=$?
  set -e
  read -r peak kills <"$work/report"
  [ "$kills" = 0 ] || fail "-j $jobs: killed by the kernel (peak $peak MiB)"
  [ "$code" = 0 ] || fail "-j $jobs: exit $code: $(cat "$work/err")"
  # A batch that saves everything is silent when standard error is no terminal.
  [ ! -s "$work/err" ] || fail "-j $jobs: $(cat "$work/err")"
  [ "$(find "$work/out" -name '*.jpg' -size +0 | wc -l)" = $# ] || fail "-j $jobs: not every picture saved"
  [ -z "$(ls -A "$work/out" | grep '^\.zanquil-' || true)" ] || fail "-j $jobs: temporary files left"
  echo "-j $jobs: $# saved, peak $peak MiB"
}

# Saved states share the rectangles excluded before them (each held a copy
# of the clip as it grew: 1.5 GB).
batch 1 "$work/saves.emf"
# The metafiles' painter memory is in the budget: side by side they take turns.
batch 2 "$work/frame1.emf" "$work/frame2.emf"
# A mixed batch, one job after another and side by side.
for jobs in 1 4; do
  batch "$jobs" "$work/frame1.emf" "$work/progressive.jpg" "$work/interlaced.png" "$work/frame2.emf"
done

# libjpeg keeps a progressive picture's coefficients until its last scan; they
# count in the budget too. At 4:4:4, 3000x2000: 18 MB of pixels, 36 MB of
# coefficients each.
convert -size 3000x2000 gradient:red-blue -interlace JPEG -sampling-factor 1x1 -quality 85 "$work/p444_1.jpg"
for n in 2 3 4; do cp "$work/p444_1.jpg" "$work/p444_$n.jpg"; done
batch 4 "$work"/p444_[1-4].jpg

# Page cache the group has read is no memory in use: the kernel drops it
# before it kills. A progressive picture of about 70 MiB still saves.
head -c 140000000 /dev/zero >"$work/cache.bin"
dd if="$work/cache.bin" iflag=nocache count=0 status=none # out of the cache, to be read in the group
set +e
in_group bash -c 'cat "$1" >/dev/null && exec "$2" "$3" "$4"' - "$work/cache.bin" "$tool" "$work/progressive.jpg" \
  "$work/after_cache.jpg" 2>"$work/err"
code=$?
set -e
[ "$code" = 0 ] || fail "after reading a file: exit $code: $(cat "$work/err")"
echo "after 140 MB of page cache: saved"
