#!/usr/bin/env bash
# The README's plain build line on a machine set up only to build and
# package the program: without GoogleTest the tree configures and says which
# tests it leaves out. In that Release tree the command line's main file
# compiles without a warning (GCC 12 warns falsely on some string sums there).
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_BUILD_TYPE=Release \
  -DZANQUIL_WERROR=ON >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "cmake without GoogleTest"; }
grep -q 'GoogleTest not found: the unit and window tests (tests/imaging, tests/ui) are left out' "$work/log" ||
  { cat "$work/log"; fail "no word that the tests are left out"; }
cmake --build "$work/build" --target tools/CMakeFiles/zanquil-compose.dir/zanquil_compose.cpp.o >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "zanquil_compose.cpp in a Release build"; }
echo "configure: all checks passed"
