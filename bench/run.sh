#!/usr/bin/env bash
# Benchmark of the whole command-line job against its floor and libvips, a
# colour click against a raster fill, and start-up against a bare Qt window.
# Run by hand on a quiet machine; prints tables. Not part of the tests.
set -euo pipefail
trap 'echo "bench: a step failed at line $LINENO" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/zanquil-bench}
reps=${BENCH_REPS:-3}
mkdir -p "$work"
"$root/scripts/deps.sh"
for p in libjpeg-turbo-progs libvips-tools time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || apt-get install -y -qq "$p"
done

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANQUIL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" --target zanquil-compose zanquil >/dev/null
cflags="-O2 -std=c++20"
g++ $cflags "$root/bench/make_inputs.cpp" -o "$work/make_inputs" -lpng -ljpeg -ltiff
g++ $cflags "$root/bench/decode_only.cpp" -o "$work/decode_only" -lpng -ljpeg
g++ $cflags -fPIC -I"$root/imaging" $(pkg-config --cflags Qt6Gui) "$root/bench/preview_click.cpp" \
  "$root/build-bench/imaging/libimaging.a" -o "$work/preview_click" $(pkg-config --libs Qt6Gui) -lpng -ljpeg -ltiff -lz
g++ $cflags -fPIC -I"$root/imaging" $(pkg-config --cflags Qt6Gui) "$root/bench/window_save_peak.cpp" \
  "$root/build-bench/imaging/libimaging.a" -o "$work/window_save_peak" $(pkg-config --libs Qt6Gui) -lpng -ljpeg -ltiff -lz
g++ $cflags -fPIC "$root/bench/bare_window.cpp" -o "$work/bare_window" $(pkg-config --cflags --libs Qt6Widgets)
compose="$root/build-bench/tools/zanquil-compose"

make_input() { [ -s "$work/$4" ] || "$work/make_inputs" "$1" "$2" "$3" "$work/$4"; }
make_input png 640 480 small.png
make_input png 6000 4000 photo-alpha.png
make_input pngopaque 6000 4000 photo-opaque.png
make_input jpg 6000 4000 photo.jpg
make_input bmp 6000 4000 photo.bmp
make_input png 16000 12000 huge-alpha.png

# Seconds and peak KiB of one command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}
best() { sort -n | head -1; }

printf '%-17s %8s %8s %6s %8s %6s %9s %9s %6s\n' input ours_s floor_s x_floor vips_s x_vips peak_MB raster_MB x_rast
for input in small.png photo-alpha.png photo-opaque.png photo.jpg photo.bmp huge-alpha.png; do
  path="$work/$input"
  read -r w h < <(vipsheader -f width "$path" | tr '\n' ' '; vipsheader -f height "$path")
  hh=$((h + 65))
  bands=$(vipsheader -f bands "$path")
  # The composition as PPM, for the encoder half of the floor.
  if [ "$bands" = 4 ]; then
    vips embed "$path" "$work/c.v" 0 65 "$w" "$hh" --extend background --background "255 0 255 0"
    vips flatten "$work/c.v" "$work/composition.ppm" --background "255 0 255"
  else
    vips embed "$path" "$work/composition.ppm" 0 65 "$w" "$hh" --extend background --background "255 0 255"
  fi
  ours=() vipst=() peak=()
  for _ in $(seq "$reps"); do
    read -r t m < <(measure "$compose" --color clFuchsia "$path" "$work/ours.jpg")
    ours+=("$t"); peak+=("$m")
    if [ "$bands" = 4 ]; then
      read -r t1 _ < <(measure vips embed "$path" "$work/v.v" 0 65 "$w" "$hh" --extend background --background "255 0 255 0")
      read -r t2 _ < <(measure vips flatten "$work/v.v" "$work/vips.jpg[Q=90]" --background "255 0 255")
      vipst+=("$(echo "$t1 + $t2" | bc)")
    else
      read -r t _ < <(measure vips embed "$path" "$work/vips.jpg[Q=90]" 0 65 "$w" "$hh" --extend background --background "255 0 255")
      vipst+=("$t")
    fi
  done
  floors=()
  for _ in $(seq "$reps"); do
    read -r td _ < <(measure "$work/decode_only" "$path")
    read -r te _ < <(measure cjpeg -quality 90 -baseline -dct float -sample 2x2 -outfile "$work/floor.jpg" "$work/composition.ppm")
    floors+=("$(echo "$td + $te" | bc)")
  done
  o=$(printf '%s\n' "${ours[@]}" | best); f=$(printf '%s\n' "${floors[@]}" | best)
  v=$(printf '%s\n' "${vipst[@]}" | best); p=$(printf '%s\n' "${peak[@]}" | sort -n | tail -1)
  raster=$(echo "$w * $hh * 3 / 1048576" | bc -l)
  printf '%-17s %8.2f %8.2f %6.2f %8.2f %6.2f %9.0f %9.0f %6.2f\n' "$input" "$o" "$f" "$(echo "$o / $f" | bc -l)" \
    "$v" "$(echo "$o / $v" | bc -l)" "$(echo "$p / 1024" | bc -l)" "$raster" "$(echo "$p / 1024 / $raster" | bc -l)"
  rm -f "$work/c.v" "$work/v.v" "$work/composition.ppm"
done

echo
echo "Colour click on the 6000x4000 RGBA picture:"
"$work/preview_click" "$work/photo-alpha.png"

echo
echo "Memory of the window's save (rise above the held picture):"
for input in photo-alpha.png photo.jpg photo.bmp; do
  QT_QPA_PLATFORM=offscreen "$work/window_save_peak" "$work/$input" "$work/save.jpg" 2>/dev/null
done
rm -f "$work/save.jpg"

echo
echo "Start-up to the mapped window (Xvfb, no window manager), $reps rounds run in turn, medians:"
gcc -O2 "$root/bench/map_timer.c" -o "$work/map_timer" -lxcb
display=:$((500 + RANDOM % 300))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
until DISPLAY=$display xdpyinfo >/dev/null 2>&1; do sleep 0.1; done
. "$root/bench/common.sh"
# Wall and CPU seconds of each program, round by round: zanquil, the bare
# window, the bare window with one line of text.
declare -a zw zc bw bu lw lc rb rl
for _ in $(seq "$reps"); do
  read -r a b < <(DISPLAY=$display "$work/map_timer" "$root/build-bench/app/zanquil")
  zw+=("$a"); zc+=("$b")
  read -r a b < <(DISPLAY=$display "$work/map_timer" "$work/bare_window")
  bw+=("$a"); bu+=("$b")
  read -r a b < <(DISPLAY=$display "$work/map_timer" "$work/bare_window" --label)
  lw+=("$a"); lc+=("$b")
  rb+=("$(echo "${zw[-1]} / ${bw[-1]}" | bc -l)"); rl+=("$(echo "${zw[-1]} / ${lw[-1]}" | bc -l)")
done
m() { printf '%s\n' "$@" | median; }
printf '%-28s %8s %8s\n' program wall_s cpu_s
printf '%-28s %8.3f %8.3f\n' zanquil "$(m "${zw[@]}")" "$(m "${zc[@]}")"
printf '%-28s %8.3f %8.3f\n' "bare Qt window" "$(m "${bw[@]}")" "$(m "${bu[@]}")"
printf '%-28s %8.3f %8.3f\n' "bare window, one label" "$(m "${lw[@]}")" "$(m "${lc[@]}")"
printf 'median paired wall ratio: %.2f against the bare window, %.2f against the one with a label\n' \
  "$(m "${rb[@]}")" "$(m "${rl[@]}")"
