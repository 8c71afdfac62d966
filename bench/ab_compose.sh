#!/usr/bin/env bash
# Two builds of the command line against each other on the export inputs of
# bench/pixels.sh: runs in turn (A B, then B A, ...), medians of wall time and
# of CPU time (perf's task-clock of all threads, or user + system time
# without perf), and B's medians over A's.
# Run by hand; not part of the tests.
#   BENCH_REPS=9 bench/ab_compose.sh build-a/tools/zanquil-compose build-b/tools/zanquil-compose
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
a=$1 b=$2
work=${BENCH_DIR:-/tmp/zanquil-bench}
out=${OUT_DIR:-$work}
reps=${BENCH_REPS:-9}
mkdir -p "$work" "$out"
[ -x "$work/make_inputs" ] || g++ -O2 -std=c++20 "$root/bench/make_inputs.cpp" -o "$work/make_inputs" -lpng -ljpeg -ltiff
make_input() { [ -s "$work/$4" ] || "$work/make_inputs" "$1" "$2" "$3" "$work/$4"; }
make_input png 640 480 small.png
make_input png 6000 4000 photo-alpha.png
make_input jpg 6000 4000 photo.jpg
make_input bmp 6000 4000 photo.bmp
make_input tiff-lzw 6000 4000 photo-lzw.tif

# Wall and CPU seconds of one run.
perf_ok=$(perf stat -x, -e task-clock -o /dev/null true >/dev/null 2>&1 && echo 1 || true)
measure() {
  if [ -n "$perf_ok" ]; then
    perf stat -x, -e task-clock -o "$work/ab-perf.txt" -- /usr/bin/time -f '%e' -o "$work/ab-time.txt" "$@" \
      >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    echo "$(cat "$work/ab-time.txt") $(awk -F, '$3 ~ /task-clock/ {printf "%.3f", $1 / 1000}' "$work/ab-perf.txt")"
  else
    /usr/bin/time -f '%e %U %S' -o "$work/ab-time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/ab-time.txt"
  fi
}
. "$root/bench/common.sh"

printf '%-16s %8s %8s %6s %8s %8s %6s\n' input A_wall B_wall B/A A_cpu B_cpu B/A
for input in photo-alpha.png photo.jpg photo.bmp photo-lzw.tif small.png; do
  aw=() ac=() bw=() bc=()
  for i in $(seq "$reps"); do
    for which in $( ((i % 2)) && echo a b || echo b a); do
      if [ "$which" = a ]; then
        read -r w c < <(measure "$a" "$work/$input" "$out/ab-a.jpg"); aw+=("$w"); ac+=("$c")
      else
        read -r w c < <(measure "$b" "$work/$input" "$out/ab-b.jpg"); bw+=("$w"); bc+=("$c")
      fi
    done
  done
  cmp -s "$out/ab-a.jpg" "$out/ab-b.jpg" || echo "$input: A and B wrote different bytes" >&2
  maw=$(printf '%s\n' "${aw[@]}" | median) mbw=$(printf '%s\n' "${bw[@]}" | median)
  mac=$(printf '%s\n' "${ac[@]}" | median) mbc=$(printf '%s\n' "${bc[@]}" | median)
  printf '%-16s %8s %8s %6s %8s %8s %6s\n' "$input" "$maw" "$mbw" "$(awk -v x="$mbw" -v y="$maw" 'BEGIN{printf "%.3f", x/y}')" \
    "$mac" "$mbc" "$(awk -v x="$mbc" -v y="$mac" 'BEGIN{printf "%.3f", x/y}')"
done
