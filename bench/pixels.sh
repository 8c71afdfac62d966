#!/usr/bin/env bash
# The command line's export against the libvips peer and the row-streaming
# limit (bench/vips_compose.c, bench/row_stream.c): paired runs in turn
# (ours, peer, limit, ours, ...), medians of wall time and peak memory, and the
# peak against one RGB raster of the composition (width x (height + 65) x 3).
# With perf installed (apt-get install linux-perf) it also gives the CPU time
# (task-clock, all threads) of ours and of the limit, which a busy machine
# disturbs less than wall time. OUT_DIR puts the outputs elsewhere (a tmpfs
# leaves out the cost of our fsync, which the peers do not pay).
# Run by hand on a quiet machine; not part of the tests.
#   BENCH_REPS=5 OURS=/path/to/zanquil-compose bench/pixels.sh
# Needs libvips-dev and libvips-tools for the peer (apt-get install
# libvips-dev libvips-tools); without them the peer's columns stay empty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/zanquil-bench}
reps=${BENCH_REPS:-5}
out=${OUT_DIR:-$work}
mkdir -p "$work" "$out"

if [ -z "${OURS:-}" ]; then
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANQUIL_BUILD_TESTS=OFF \
    -DZANQUIL_BUILD_GUI=OFF >/dev/null
  cmake --build "$root/build-bench" --target zanquil-compose >/dev/null
  OURS="$root/build-bench/tools/zanquil-compose"
fi
g++ -O2 -std=c++20 "$root/bench/make_inputs.cpp" -o "$work/make_inputs" -lpng -ljpeg -ltiff
gcc -O2 "$root/bench/row_stream.c" -o "$work/row_stream" -lpng -ljpeg
vips=""
if pkg-config --exists vips; then
  gcc -O2 "$root/bench/vips_compose.c" -o "$work/vips_compose" $(pkg-config --cflags --libs vips)
  vips="$work/vips_compose"
else
  echo "libvips not found: the peer's columns stay empty" >&2
fi

make_input() { [ -s "$work/$4" ] || "$work/make_inputs" "$1" "$2" "$3" "$work/$4"; }
make_input png 640 480 small.png
make_input png 6000 4000 photo-alpha.png
make_input jpg 6000 4000 photo.jpg
make_input bmp 6000 4000 photo.bmp
make_input tiff-lzw 6000 4000 photo-lzw.tif
make_input tiff-deflate-rgba 6000 4000 photo-rgba.tif

# Seconds (to the millisecond), peak KiB and CPU milliseconds ("-" without perf) of one command.
perf_ok=$(perf stat -x, -e task-clock -o /dev/null true >/dev/null 2>&1 && echo 1 || true)
measure() {
  local t0 t1 cpu=-
  t0=$(date +%s%N)
  if [ -n "$perf_ok" ]; then
    perf stat -x, -e task-clock -o "$work/perf.txt" -- /usr/bin/time -f '%M' -o "$work/time.txt" "$@" \
      >/dev/null 2>&1 || echo "failed: $*" >&2
  else
    /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  fi
  t1=$(date +%s%N)
  [ -n "$perf_ok" ] && cpu=$(awk -F, '$3 ~ /task-clock/ {printf "%.1f", $1}' "$work/perf.txt")
  echo "$(echo "$t0 $t1" | awk '{printf "%.3f", ($2 - $1) / 1e9}') $(cat "$work/time.txt") $cpu"
}
. "$root/bench/common.sh"
ratio() { [ -n "$1" ] && [ -n "$2" ] && echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1/$2; else print "-" }' || echo "-"; }

printf '%-16s %7s %7s %7s %7s %7s %8s %8s %7s %9s %9s %9s %9s %7s\n' input ours_s vips_s x_vips strm_s x_strm \
  ours_cpu strm_cpu x_cpu ours_MiB vips_MiB strm_MiB rast_MiB x_rast
for input in photo-alpha.png photo.jpg photo.bmp photo-lzw.tif photo-rgba.tif small.png; do
  path="$work/$input"
  case $input in
    small.png) w=640 h=480 ;;
    *) w=6000 h=4000 ;;
  esac
  stream=""
  case $input in *.png|*.jpg) stream="$work/row_stream" ;; esac
  ot=() om=() oc=() vt=() vm=() st=() sm=() sc=()
  for _ in $(seq "$reps"); do
    read -r t m c < <(measure "$OURS" --color clFuchsia "$path" "$out/ours.jpg"); ot+=("$t"); om+=("$m"); oc+=("$c")
    if [ -n "$vips" ]; then
      read -r t m c < <(measure "$vips" "$path" "$out/vips.jpg" 255 0 255); vt+=("$t"); vm+=("$m")
    fi
    if [ -n "$stream" ]; then
      read -r t m c < <(measure "$stream" "$path" "$out/stream.jpg" 255 0 255); st+=("$t"); sm+=("$m"); sc+=("$c")
    fi
  done
  o=$(printf '%s\n' "${ot[@]}" | median); om_=$(printf '%s\n' "${om[@]}" | median)
  oc_=$(printf '%s\n' "${oc[@]}" | grep -v '^-$' | median || true)
  v=$( ((${#vt[@]})) && printf '%s\n' "${vt[@]}" | median || true)
  vm_=$( ((${#vm[@]})) && printf '%s\n' "${vm[@]}" | median || true)
  s=$( ((${#st[@]})) && printf '%s\n' "${st[@]}" | median || true)
  sm_=$( ((${#sm[@]})) && printf '%s\n' "${sm[@]}" | median || true)
  sc_=$( ((${#sc[@]})) && printf '%s\n' "${sc[@]}" | grep -v '^-$' | median || true)
  raster=$(echo "$w $h" | awk '{printf "%.1f", $1 * ($2 + 65) * 3 / 1048576}')
  mib() { [ -n "$1" ] && echo "$1" | awk '{printf "%.1f", $1/1024}' || echo "-"; }
  printf '%-16s %7s %7s %7s %7s %7s %8s %8s %7s %9s %9s %9s %9s %7s\n' "$input" "$o" "${v:--}" "$(ratio "$o" "$v")" \
    "${s:--}" "$(ratio "$o" "$s")" "${oc_:--}" "${sc_:--}" "$(ratio "$oc_" "$sc_")" "$(mib "$om_")" "$(mib "$vm_")" \
    "$(mib "$sm_")" "$raster" "$(ratio "$(mib "$om_")" "$raster")"
done

echo
echo "Start-up without a picture (--list-colors), median of $reps:"
lt=() lc=()
for _ in $(seq "$reps"); do
  read -r t m c < <(measure "$OURS" --list-colors); lt+=("$t"); lc+=("$c")
done
echo "$(printf '%s\n' "${lt[@]}" | median) s, CPU $(printf '%s\n' "${lc[@]}" | grep -v '^-$' | median || true) ms"
echo "Load while measuring: $(cat /proc/loadavg)"
