#!/usr/bin/env bash
# Makes the Debian package from the build folder, as the README says, and
# checks what a packager gets: the library dependencies, hardened binaries
# without compiler notes or a library search path, no ldconfig trigger; and
# that cpack fails, leaving no package, when the dependencies cannot be
# worked out.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

# The libraries the binaries link, each named in Depends.
depends=$(dpkg-deb --field "$deb" Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for lib in libc6 libstdc++6 libjpeg62-turbo libpng16-16 libtiff6 libqt6core6 libqt6gui6 libqt6widgets6; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done
# Any CJK font serves the window's Chinese captions, a small one too.
recommends=$(dpkg-deb --field "$deb" Recommends)
grep -qF 'fonts-noto-cjk | fonts-wqy-microhei' <<<"$recommends" || fail "Recommends: $recommends"
# Debian's package checker has nothing to say, pedantic tags included; the
# copyright file says who holds it and that no licence has been granted.
lintian --pedantic --display-experimental --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>"$work/lintian.err" ||
  { cat "$work/lintian.log" "$work/lintian.err"; fail "lintian failed"; }
[ ! -s "$work/lintian.log" ] || { cat "$work/lintian.log"; fail "lintian has tags"; }
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zanquil/copyright >"$work/copyright" || fail "no copyright file"
grep -qx 'Copyright: 2026 The Zanquil authors' "$work/copyright" &&
  grep -q 'No licence has been granted yet' "$work/copyright" || fail "copyright file: $(cat "$work/copyright")"

# No maintainer scripts or triggers: nothing in it is a shared library for
# ldconfig.
dpkg-deb --control "$deb" "$work/control"
extra=$(cd "$work/control" && ls | grep -vxE 'control|md5sums' || true)
[ -z "$extra" ] || fail "unexpected control files: $extra"

dpkg-deb --extract "$deb" "$work/root"
elves=()
while IFS= read -r -d '' f; do
  [ "$(head -c4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && elves+=("$f")
done < <(find "$work/root" -type f -print0)
[ ${#elves[@]} = 4 ] || fail "expected 4 binaries (2 programs, 2 modules), got ${#elves[@]}"
for f in "${elves[@]}"; do
  name=${f#"$work/root"}
  headers=$(readelf --wide --program-headers --dynamic --sections --dyn-syms "$f")
  grep -q 'GNU_RELRO' <<<"$headers" || fail "$name: no RELRO"
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$headers" || fail "$name: no bind-now"
  grep -q '__stack_chk_fail' <<<"$headers" || fail "$name: no stack protector"
  ! grep -qE '\] \.comment ' <<<"$headers" || fail "$name: has a .comment section"
  ! grep -qE '\(RPATH\)|\(RUNPATH\)' <<<"$headers" || fail "$name: has a library search path"
  # Fortified calls are those whose sizes the compiler knows; the modules
  # make none (their copies take sizes from the file).
  case $name in
    */bin/*)
      grep -qE 'FLAGS_1.*PIE' <<<"$headers" || fail "$name: not a position-independent executable"
      grep -qE '__[a-z0-9_]+_chk\b' <<<"$headers" || fail "$name: no fortified calls" # __stack_chk_fail does not match
      ;;
  esac
done
# The command line links neither Qt nor libtiff; its modules do.
needed=$(readelf --dynamic "$work/root/usr/bin/zanquil-compose" | grep NEEDED)
! grep -qiE 'Qt6|libtiff' <<<"$needed" || fail "zanquil-compose links Qt or libtiff: $needed"

# Without dpkg-shlibdeps (here: one that finds nothing) there is no package.
printf '#!/bin/sh\necho "shlibs:Depends="\n' >"$work/no-shlibdeps"
chmod +x "$work/no-shlibdeps"
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/bad" -D SHLIBDEPS_EXECUTABLE="$work/no-shlibdeps" \
  >"$work/bad.log" 2>&1; then
  cat "$work/bad.log"; fail "cpack succeeded with no dependencies"
fi
! ls "$work"/bad/*.deb >/dev/null 2>&1 || fail "a package without dependencies was left behind"
grep -q 'has no library dependencies' "$work/bad.log" || { cat "$work/bad.log"; fail "no reason given"; }
echo "package: all checks passed"
