#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: every file in its place, the
# metadata valid, the version the same everywhere, and the installed
# command line working on its own.
set -euo pipefail
build=$1
version=$2
read -r -a modules <<<"$3" # the command line's modules, relative to the prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }

expected=(
  bin/zanquil
  bin/zanquil-compose
  share/applications/zanquil.desktop
  share/metainfo/org.zanquil.zanquil.metainfo.xml
  share/man/man1/zanquil.1.gz
  share/man/man1/zanquil-compose.1.gz
  share/doc/zanquil/changelog.gz
  share/doc/zanquil/copyright
  "${modules[@]}"
)
for size in 16 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/zanquil.png")
done
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
# Nothing installed that is not listed above.
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$extra" ] || fail "unexpected files installed: $extra"
[ -x "$prefix/bin/zanquil" ] && [ -x "$prefix/bin/zanquil-compose" ] || fail "binaries not executable"

# Each icon is the size its folder says.
for size in 16 32 48 64 128 256; do
  got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/zanquil.png")
  [ "$got" = "${size}x${size}" ] || fail "icon ${size}x${size} is $got"
done

appstreamcli validate --no-net "$prefix/share/metainfo/org.zanquil.zanquil.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log"; fail "appstreamcli validate"; }
desktop-file-validate "$prefix/share/applications/zanquil.desktop" ||
  fail "desktop-file-validate"
# Found in a menu by what it is and by its words, in Chinese too; the
# AppStream file names it the same.
desktop=$prefix/share/applications/zanquil.desktop
for key in 'Name' 'Name\[zh_CN\]' 'GenericName' 'GenericName\[zh_CN\]' 'Keywords' 'Keywords\[zh_CN\]'; do
  grep -qE "^$key=." "$desktop" || fail "desktop entry lacks $key"
done
metainfo=$prefix/share/metainfo/org.zanquil.zanquil.metainfo.xml
zh_name=$(sed -n 's/^Name\[zh_CN\]=//p' "$desktop")
grep -qF "<name xml:lang=\"zh_CN\">$zh_name</name>" "$metainfo" || fail "metainfo lacks the zh_CN name $zh_name"
for word in $(sed -n 's/^Keywords\(\[zh_CN\]\)\?=//p' "$desktop" | tr ';' ' '); do
  grep -qE "<keyword( xml:lang=\"zh_CN\")?>$word</keyword>" "$metainfo" || fail "metainfo lacks the keyword $word"
done

# One version everywhere.
[ "$("$prefix/bin/zanquil-compose" --version)" = "zanquil-compose (Zanquil图片处理器) $version" ] ||
  fail "--version: $("$prefix/bin/zanquil-compose" --version)"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/org.zanquil.zanquil.metainfo.xml" ||
  fail "metainfo release"
for page in zanquil zanquil-compose; do
  zcat "$prefix/share/man/man1/$page.1.gz" | head -1 | grep -q "\"Zanquil $version\"" || fail "$page.1 version"
done
zcat "$prefix/share/doc/zanquil/changelog.gz" | head -1 | grep -qx "zanquil ($version) unstable; urgency=medium" ||
  fail "changelog version"

# The man page of the command line names every colour and every option of --help.
page=$(zcat "$prefix/share/man/man1/zanquil-compose.1.gz")
while read -r name _; do
  grep -q "$name" <<<"$page" || fail "colour $name missing from zanquil-compose.1"
done < <("$prefix/bin/zanquil-compose" --list-colors)
for option in $("$prefix/bin/zanquil-compose" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qF -- "${option//-/\\-}" <<<"$page" || fail "option $option missing from zanquil-compose.1"
done

# The installed command line works from its own place.
convert -size 8x6 xc:red "$work/in.png"
"$prefix/bin/zanquil-compose" --color white "$work/in.png" "$work/out.jpg"
[ "$(identify -format '%wx%h' "$work/out.jpg")" = "8x71" ] || fail "installed zanquil-compose output"
# A metafile and a TIFF, read by the modules the installed command line loads.
convert -size 8x6 xc:red "$work/in.tif"
"$prefix/bin/zanquil-compose" "$work/in.tif" "$work/tif.jpg" || fail "installed zanquil-compose on a TIFF"
[ "$(identify -format '%wx%h' "$work/tif.jpg")" = "8x71" ] || fail "installed zanquil-compose TIFF output"
printf '\xd7\xcd\xc6\x9a\x00\x00\x00\x00\x00\x00\x08\x00\x06\x00\x60\x00\x00\x00\x00\x00\x7f\x57'\
'\x01\x00\x09\x00\x00\x03\x0c\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00' >"$work/in.wmf"
"$prefix/bin/zanquil-compose" "$work/in.wmf" "$work/wmf.jpg" || fail "installed zanquil-compose on a metafile"
[ "$(identify -format '%wx%h' "$work/wmf.jpg")" = "8x71" ] || fail "installed zanquil-compose metafile output"
echo "install tree: all checks passed"
