#!/usr/bin/env bash
# The Open dialog while it previews a 12000 x 9000 PNG: how soon it serves an
# Escape pressed right after the click, how long its event loop is held, and
# the process's peak memory.
# Run by hand; prints figures. Not part of the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/zanquil-bench}
build=${BUILD_DIR:-$root/build-test}
mkdir -p "$work/preview"
cmake --build "$build" --target dialog_preview >/dev/null
g++ -O2 -std=c++20 "$root/bench/make_inputs.cpp" -o "$work/make_inputs" -lpng -ljpeg -ltiff
[ -s "$work/preview/big.png" ] || "$work/make_inputs" pngopaque 12000 9000 "$work/preview/big.png"
for _ in 1 2 3; do
  QT_QPA_PLATFORM=offscreen /usr/bin/time -f 'peak of both showings: %M KiB' \
    "$build/tests/ui/dialog_preview" "$work/preview/big.png" 2>&1 | grep -E '^(click|peak)'
done
