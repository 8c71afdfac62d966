#!/bin/sh
# Builds the metafile benchmark against an existing build of the library
# (BUILD, default build-mf) and runs it with the arguments given.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-$root/build-mf}
out=$build/metafile_bench
if [ ! -x "$out" ] || [ "$here/metafile_bench.cpp" -nt "$out" ] || [ "$build/imaging/libimaging.a" -nt "$out" ]; then
    g++ -std=c++20 -O2 -fPIC -I"$root/imaging" $(pkg-config --cflags Qt6Gui) "$here/metafile_bench.cpp" \
        "$build/imaging/libimaging.a" $(pkg-config --libs Qt6Gui) -ljpeg -lpng -ltiff -lz -o "$out"
fi
exec "$out" "$@"
