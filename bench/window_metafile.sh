#!/usr/bin/env bash
# The main window while it loads and saves slow metafiles: each load's and
# save's time and the longest gap of the window's event loop meanwhile, three
# rounds. Inputs from bench/metafile_bench_inputs.py (made once); other
# files may be given instead.
# Run by hand; prints figures. Not part of the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/zanquil-bench}
build=${BUILD_DIR:-$root/build-test}
mkdir -p "$work/metafiles"
cmake --build "$build" --target window_metafile >/dev/null
[ -s "$work/metafiles/emf_big_text_records.emf" ] || "$root/bench/metafile_bench_inputs.py" "$work/metafiles"
if [ $# -eq 0 ]; then
  set -- "$work/metafiles/emf_big_text_records.emf" "$work/metafiles/emf_text_run.emf" "$work/metafiles/emf_lines.emf"
fi
for round in 1 2 3; do
  echo "round $round"
  OUT="$work/window_metafile" QT_QPA_PLATFORM=offscreen "$build/tests/ui/window_metafile" "$@" 2>/dev/null
done
