#!/bin/sh
# Regenerates the icon fixtures written by another program than ours.
# Needs ImageMagick; run from this folder.
set -e
convert -size 16x16 gradient:red-blue -alpha on /tmp/zanquil-gradient.png
convert /tmp/zanquil-gradient.png -define icon:auto-resize=48,32,16 imagemagick_48_32_16.ico
rm -f /tmp/zanquil-gradient.png
