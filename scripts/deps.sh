#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools
  libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev
  # the program at run time: Qt's own dialog texts, the fonts of the window and of metafile text
  qt6-translations-l10n fonts-wine fonts-noto-cjk
  fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea
  # tests
  libgtest-dev googletest xvfb xauth xdotool x11-utils imagemagick python3
  python3-xlib dbus at-spi2-core python3-pyatspi
  # tests of the install tree: the metadata validators
  appstream desktop-file-utils
)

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
