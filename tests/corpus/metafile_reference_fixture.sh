#!/bin/sh
# Makes a stacked reference fixture of the metafile tests again, by hand:
#   tests/corpus/metafile_reference_fixture.sh WRITER W H OUT.png
# runs the disabled test WRITER (e.g. MetafileText.DISABLED_WriteCases), which
# writes its cases as NN_name.emf / .wmf, draws each at W x H with the
# reference program (tests/corpus/gdiref.c built as GDIREF, run under Wine) and
# stacks the renders in case order into OUT. BUILD is a build with
# metafile_tests (default build-test).
set -e
[ $# -eq 4 ] || { echo "usage: $0 WRITER W H OUT.png" >&2; exit 1; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-test}
gdiref=${GDIREF:-/work/gdiref/gdiref.exe}
out=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ZANQUIL_METAFILE_CASES=$work "$build/tests/imaging/metafile_tests" --gtest_also_run_disabled_tests \
    --gtest_filter="$1" >/dev/null
for f in "$work"/*.emf "$work"/*.wmf; do
    [ -e "$f" ] || continue
    WINEDEBUG=-all wine "$gdiref" "$f" "$2" "$3" "${f%.*}.ppm"
done
convert $(ls "$work"/*.ppm | sort) -append -strip PNG24:"$out"
ls "$work"/*.ppm | sort | sed 's,.*/,,'
