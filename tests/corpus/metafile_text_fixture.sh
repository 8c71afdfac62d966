#!/bin/sh
# Makes tests/data/metafile/text_reference.png again, by hand: writes the text
# cases of the metafile tests, draws each at 200 x 100 with the reference
# program (tests/corpus/gdiref.c built as GDIREF under Wine) and stacks the
# renders in case order. BUILD is a build with metafile_tests (default build-test).
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-test}
gdiref=${GDIREF:-/work/gdiref/gdiref.exe}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ZANQUIL_TEXT_CASES=$work "$build/tests/imaging/metafile_tests" --gtest_also_run_disabled_tests \
    --gtest_filter=MetafileText.DISABLED_WriteCases >/dev/null
for f in "$work"/*.emf "$work"/*.wmf; do
    WINEDEBUG=-all wine "$gdiref" "$f" 200 100 "${f%.*}.ppm"
done
convert $(ls "$work"/*.ppm | sort) -append -strip PNG24:"$root/tests/data/metafile/text_reference.png"
ls "$work"/*.ppm | sort | sed 's,.*/,,'
