#!/usr/bin/env bash
# The whole command-line job on a metafile against a raster job of the same
# pixel size: EMFs of 200 filled rectangles and PNGs of their size, run in
# turn (A B A B), medians of wall and CPU milliseconds. By hand, on a quiet
# machine; not part of the tests.
#   bench/metafile_job.sh [ROUNDS]    BUILD: build folder (default build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
rounds=${1:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$build/tools/zanquil-compose" ] || {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANQUIL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target zanquil-compose zanquil-metafile >/dev/null
}
compose=$build/tools/zanquil-compose
command -v perf >/dev/null || apt-get install -y -qq linux-perf >/dev/null

python3 - "$work" <<'PY'
import random, struct, sys
def emf(w, h, path):
    rnd = random.Random(1)
    body = bytearray(); count = 0
    def record(kind, params=b""):
        nonlocal body, count
        body += struct.pack("<II", kind, 8 + len(params)) + params; count += 1
    for i in range(200):
        record(39, struct.pack("<IIII", 1, 0, rnd.randrange(1 << 24), 0))  # CREATEBRUSHINDIRECT
        record(37, struct.pack("<I", 1))                                   # SELECTOBJECT
        x, y = rnd.randrange(w), rnd.randrange(h)
        record(43, struct.pack("<4i", x, y, x + rnd.randrange(1, w // 2), y + rnd.randrange(1, h // 2)))
        record(40, struct.pack("<I", 1))                                   # DELETEOBJECT
    record(14, struct.pack("<III", 0, 0, 20))                              # EOF
    # One pixel a millimetre: a frame of w x h millimetres is w x h pixels.
    head = struct.pack("<II4i4iIIIIHH", 1, 108, 0, 0, w - 1, h - 1, 0, 0, w * 100, h * 100,
                       0x464D4520, 0x10000, 108 + len(body), count + 1, 2, 0)
    head += struct.pack("<III4i", 0, 0, 0, 1000, 1000, 1000, 1000)
    head += struct.pack("<III2i", 0, 0, 0, 1000000, 1000000)
    open(path, "wb").write(head + body)
for w, h in ((110, 110), (900, 450)):
    emf(w, h, f"{sys.argv[1]}/m{w}x{h}.emf")
PY
for size in 110x110 900x450; do convert -size "$size" plasma:fractal -depth 8 "$work/r$size.png"; done

. "$root/bench/common.sh"
# Wall milliseconds of a plain run, then CPU milliseconds of a run under
# perf's task clock (the kernel's per-process accounting here comes in ticks).
once() {
  local t0 t1
  t0=$(date +%s%N)
  "$compose" "$1" "$work/out.jpg" >/dev/null 2>&1
  t1=$(date +%s%N)
  cpu=$(perf stat -x, -e task-clock -- "$compose" "$1" "$work/out.jpg" 2>&1 >/dev/null | awk -F, '/task-clock/ {print $1}')
  echo "$(( (t1 - t0) / 1000 ))e-3 $cpu" | awk '{printf "%.1f %.1f\n", $1, $2}'
}
printf '%-9s %12s %12s %12s %12s %10s\n' size emf_wall_ms png_wall_ms emf_cpu_ms png_cpu_ms cpu_ratio
for size in 110x110 900x450; do
  ew=() ec=() pw=() pc=()
  for _ in $(seq "$rounds"); do
    read -r a b < <(once "$work/m$size.emf"); ew+=("$a"); ec+=("$b")
    read -r a b < <(once "$work/r$size.png"); pw+=("$a"); pc+=("$b")
  done
  m() { printf '%s\n' "$@" | median; }
  e=$(m "${ec[@]}") p=$(m "${pc[@]}")
  printf '%-9s %12s %12s %12s %12s %10.2f\n' "$size" "$(m "${ew[@]}")" "$(m "${pw[@]}")" "$e" "$p" \
    "$(echo "$e / $p" | bc -l)"
done
