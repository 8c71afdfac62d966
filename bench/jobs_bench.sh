#!/usr/bin/env bash
# -j 2 against -j 1 on a batch of 40 pictures of 1600x1200 (20 PNG, 20 JPEG):
# paired runs (A B A B ...), median wall time, the ratio, and peak memory.
# Run by hand: bench/jobs_bench.sh [zanquil-compose] [pairs]. Not part of the tests.
# BENCH_DIR on a tmpfs (/dev/shm/...) leaves out the disk wait of each save's fsync.
# On a machine shared through the scheduler's autogroups, other sessions take
# their share whatever their nice value; raise this session's share for the run
# (as root: setsid bash -c 'echo -15 > /proc/self/autogroup; bench/jobs_bench.sh').
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/tools/zanquil-compose}
pairs=${2:-5}
work=${BENCH_DIR:-/tmp/zanquil-jobs-bench}
mkdir -p "$work/in"
if [ ! -s "$work/in/p40.jpg" ]; then
  convert -size 1600x1200 plasma:fractal "$work/base.png"
  for i in $(seq 1 20); do cp "$work/base.png" "$work/in/p$i.png"; done
  convert "$work/base.png" -quality 90 "$work/base.jpg"
  for i in $(seq 21 40); do cp "$work/base.jpg" "$work/in/p$i.jpg"; done
fi

run() { # jobs -> "seconds peakKiB cpu-seconds"
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$tool" -j "$1" --out-dir "$work/out" "$work"/in/* 2>/dev/null
  [ "$(ls "$work/out" | wc -l)" = 40 ] || { echo "bench: outputs missing" >&2; exit 1; }
  awk '{print $1, $2, $3 + $4}' "$work/time"
}
. "$root/bench/common.sh"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
: >"$work/j1"; : >"$work/j2"
for p in $(seq 1 "$pairs"); do
  read -r t1 m1 c1 < <(run 1)
  read -r t2 m2 c2 < <(run 2)
  echo "$t1 $m1 $c1" >>"$work/j1"; echo "$t2 $m2 $c2" >>"$work/j2"
  printf 'pair %d: -j 1 %6.2f s %6d KiB cpu %5.2f s   -j 2 %6.2f s %6d KiB cpu %5.2f s   load %s\n' \
    "$p" "$t1" "$m1" "$c1" "$t2" "$m2" "$c2" "$(cut -d' ' -f1 /proc/loadavg)"
done
m1=$(cut -d' ' -f1 "$work/j1" | median); m2=$(cut -d' ' -f1 "$work/j2" | median)
r1=$(cut -d' ' -f2 "$work/j1" | median); r2=$(cut -d' ' -f2 "$work/j2" | median)
c1=$(cut -d' ' -f3 "$work/j1" | median); c2=$(cut -d' ' -f3 "$work/j2" | median)
echo "median -j 1: $m1 s, peak $r1 KiB, cpu $c1 s"
echo "median -j 2: $m2 s, peak $r2 KiB, cpu $c2 s"
awk -v a="$m1" -v b="$m2" 'BEGIN {printf "speed-up -j 2 / -j 1: %.2fx\n", a / b}'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
