#!/usr/bin/env bash
# Memory figures of the command line (run by hand, as root for the control
# group rows):
#   bench/memory.sh [ZANQUIL_COMPOSE] [DIR]
# Each hostile file of bench/memory_inputs.py: exit code, CPU seconds
# (user + system) and peak resident MiB. Then, in a 150 MiB memory control
# group (tests/tools/in_memory_cgroup.sh): a mixed batch at -j 1, 2, 4 and 8,
# four progressive 4:4:4 JPEGs at -j 2 and 4, two large metafiles side by
# side, and a progressive JPEG after the group read 140 MB of a file: saved
# count, temporary files left, the group's peak MiB and the kernel's kills.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build-test/tools/zanquil-compose}
dir=${2:-$(mktemp -d)}
python3 "$here/bench/memory_inputs.py" "$dir/in"
cd "$dir" || exit 1

echo "| input | exit | CPU s | peak MiB |"
echo "|---|---|---|---|"
for f in in/tiff_* in/*exclude_savedc*; do
  /usr/bin/time -f '%U %S %M' -o time.txt timeout 120 "$tool" "$f" out.jpg 2>/dev/null
  code=$?
  read -r user sys kib < <(tail -n 1 time.txt)
  printf '| %s | %s | %.2f | %d |\n' "${f#in/}" "$code" "$(echo "$user + $sys" | bc)" $((kib / 1024))
done

[ -f batch/.made ] || {
  mkdir -p batch
  convert -size 4000x3000 gradient:red-blue -attenuate 0.3 +noise Gaussian -interlace JPEG -quality 85 progressive.jpg
  convert -size 3000x3000 gradient:green-yellow -interlace PNG interlaced.png
  convert -size 8000x6000 gradient:white-black -quality 85 large.jpg
  convert -size 2000x1500 gradient:blue-red -compress LZW lzw.tif
  for r in 1 2; do
    cp in/emf_frame_4000x3000.emf batch/${r}a.emf
    cp in/emf_frame_4000x3000_b.emf batch/${r}b.emf
    cp progressive.jpg batch/${r}c.jpg
    cp interlaced.png batch/${r}d.png
    cp large.jpg batch/${r}e.jpg
    cp lzw.tif batch/${r}f.tif
  done
  touch batch/.made
}
group() { "$here/tests/tools/in_memory_cgroup.sh" report 150 "$@"; }
row() { # label
  local saved temps
  saved=$(find out -maxdepth 1 -name '*.jpg' | wc -l)
  temps=$(find out -maxdepth 1 -name '.zanquil-*' | wc -l)
  read -r peak kills <report
  printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$code" "$saved" "$temps" "$peak" "$kills"
}
echo
echo "| in 150 MiB | exit | saved | temporary files | group peak MiB | killed |"
echo "|---|---|---|---|---|---|"
for jobs in 1 2 4 8; do
  rm -rf out && mkdir out
  group "$tool" -j "$jobs" --out-dir out batch/* 2>/dev/null
  code=$?
  row "12 pictures, -j $jobs"
done
[ -f p444/.made ] || {
  mkdir -p p444
  convert -size 3000x2000 gradient:red-blue -interlace JPEG -sampling-factor 1x1 -quality 85 p444/1.jpg
  for n in 2 3 4; do cp p444/1.jpg p444/$n.jpg; done
  touch p444/.made
}
for jobs in 2 4; do
  rm -rf out && mkdir out
  group "$tool" -j "$jobs" --out-dir out p444/*.jpg 2>/dev/null
  code=$?
  row "4 progressive 4:4:4 3000x2000, -j $jobs"
done
rm -rf out && mkdir out
group "$tool" -j 2 --out-dir out in/emf_frame_4000x3000.emf in/emf_frame_4000x3000_b.emf 2>/dev/null
code=$?
row "two 4000x3000 metafiles, -j 2"
rm -rf out && mkdir out
head -c 140000000 /dev/zero >cache.bin
dd if=cache.bin iflag=nocache count=0 status=none
group bash -c 'cat cache.bin >/dev/null && exec "$1" --out-dir out progressive.jpg' - "$tool" 2>/dev/null
code=$?
row "progressive 4000x3000 after 140 MB read"
