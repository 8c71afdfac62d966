#!/usr/bin/env bash
# Hostile inputs against the command line: builds zanquil-compose, writes bombs
# of every format (bench/robustness_bombs.py), runs the tool on each under
# /usr/bin/time and prints a table. Rows over 1 s or 100 MiB are marked "<<".
# Run by hand (needs python3, cjpeg from libjpeg-turbo-progs, ppm2tiff from
# libtiff-tools, GNU time and about 2.5 GB of disk in $BOMB_DIR); not part of
# the tests.
# COMPOSE=path/to/zanquil-compose skips the build and uses that binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BOMB_DIR:-/tmp/zanquil-bombs}
compose=${COMPOSE:-}
if [ -z "$compose" ]; then
  build=${BUILD_DIR:-$root/build-bench}
  "$root/scripts/deps.sh"
  for p in libjpeg-turbo-progs libtiff-tools time python3; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || apt-get install -y -qq "$p"
  done
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANQUIL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target zanquil-compose >/dev/null
  compose="$build/tools/zanquil-compose"
fi
[ -s "$work/png_1x1_then_1GB_idat.png" ] || python3 "$root/bench/robustness_bombs.py" "$work"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '| %-40s | %4s | %-58s | %6s | %8s |\n' input exit message seconds "peak MiB"
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..42})" ------ "$(printf -- '-%.0s' {1..60})" -------- ----------
marked=0
for f in "$work"/*; do
  name=$(basename "$f")
  set +e
  /usr/bin/time -f '%e %M' -o "$out/time" "$compose" "$f" "$out/out.jpg" 2>"$out/err" >/dev/null
  code=$?
  set -e
  read -r secs kib < <(tail -n 1 "$out/time") || { secs=?; kib=0; }
  # The tool prints "INPUT: MESSAGE"; keep the message only.
  msg=$(sed -n 1p "$out/err" | sed "s|^$f: ||" | cut -c1-58)
  [ "$code" = 0 ] && msg="(written)"
  mib=$((kib / 1024))
  mark=""
  if awk -v s="$secs" 'BEGIN { exit !(s > 1.0) }' || [ "$mib" -gt 100 ]; then mark=" <<"; marked=$((marked + 1)); fi
  printf '| %-40s | %4s | %-58s | %6s | %8s |%s\n' "$name" "$code" "$msg" "$secs" "$mib" "$mark"
  rm -f "$out/out.jpg"
done
echo "rows over 1 s or 100 MiB: $marked"
