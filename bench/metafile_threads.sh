#!/bin/sh
# Builds bench/metafile_threads.cpp against a build of the library (BUILD,
# default build-test; a tree configured with -DZANQUIL_SANITIZE=thread gives
# the ThreadSanitizer build) and runs it with the arguments given. Inputs:
# bench/metafile_text_inputs.py DIR, bench/metafile_bench_inputs.py DIR.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-$root/build-test}
out=$build/metafile_threads
sanitize=$(sed -n 's/^ZANQUIL_SANITIZE:STRING=//p' "$build/CMakeCache.txt")
flags=-O2
[ -n "$sanitize" ] && flags="-O1 -g -fsanitize=$sanitize"
cmake --build "$build" --target imaging >/dev/null
if [ ! -x "$out" ] || [ "$here/metafile_threads.cpp" -nt "$out" ] || [ "$build/imaging/libimaging.a" -nt "$out" ]; then
    # shellcheck disable=SC2086 # the flags are words
    g++ -std=c++20 $flags -fPIC -I"$root/imaging" $(pkg-config --cflags Qt6Widgets) "$here/metafile_threads.cpp" \
        "$build/imaging/libimaging.a" $(pkg-config --libs Qt6Widgets) -ljpeg -lpng -ltiff -lz -o "$out"
fi
exec "$out" "$@"
