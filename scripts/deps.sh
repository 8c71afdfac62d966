#!/usr/bin/env bash
# Installs the Debian packages a task needs; only missing ones, so it is safe
# to run again.
#   scripts/deps.sh run      building the program and running it (./run.sh)
#   scripts/deps.sh package  that, and making the Debian package (cpack)
#   scripts/deps.sh [test]   all of it, and the test tools (./test.sh)
set -euo pipefail
task=${1:-test}

build=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libxcb1-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev
)
run=(
  # the program at run time: Qt's own dialog texts, the fonts of the window and of metafile text
  qt6-translations-l10n fonts-wine fonts-noto-cjk
  fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea fonts-symbola
)
package=(
  # cpack -G DEB: dpkg-shlibdeps reads the library dependencies, file finds the binaries
  dpkg-dev file
)
test=(
  # tests
  clang-format libgtest-dev googletest xvfb xauth xdotool x11-utils imagemagick python3
  python3-xlib dbus at-spi2-core python3-pyatspi
  # the window framed by a real window manager
  openbox
  # tests of the install tree: the metadata validators
  appstream desktop-file-utils
  # the package test: Debian's package checker
  lintian
)

case $task in
  run) packages=("${build[@]}" "${run[@]}") ;;
  package) packages=("${build[@]}" "${run[@]}" "${package[@]}") ;;
  # The package test makes the .deb.
  test) packages=("${build[@]}" "${run[@]}" "${package[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|package|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
