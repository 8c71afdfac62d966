#!/bin/sh
# Regenerates the small seed pictures the fuzz entries start from and replay
# (streamed and held rows of each raster format). Needs ImageMagick and
# libjpeg-turbo-progs (cjpeg); run from this folder.
set -e
t=$(mktemp -d)
convert -size 17x9 gradient:red-blue "$t/base.ppm"
convert -size 8x8 gradient:green-yellow "$t/small.ppm"
mkdir -p png jpeg bmp tiff ico
convert -size 13x7 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel png/seed_rgba.png
convert "$t/base.ppm" png/seed_rgb.png
convert "$t/base.ppm" -colors 4 PNG8:png/seed_palette.png
convert "$t/base.ppm" -interlace PNG png/seed_interlaced.png
cjpeg "$t/base.ppm" > jpeg/seed_huffman.jpg
cjpeg -arithmetic "$t/base.ppm" > jpeg/seed_arithmetic.jpg
cjpeg -progressive "$t/small.ppm" > jpeg/seed_progressive.jpg
cjpeg -grayscale -restart 1 "$t/small.ppm" > jpeg/seed_gray_restart.jpg
convert "$t/base.ppm" BMP3:bmp/seed_rgb24.bmp
convert "$t/base.ppm" -colors 4 BMP3:bmp/seed_palette.bmp
convert "$t/base.ppm" -compress RLE -colors 16 BMP3:bmp/seed_rle.bmp
convert png/seed_rgba.png BMP:bmp/seed_rgba.bmp
convert "$t/base.ppm" -compress LZW tiff/seed_lzw.tif
convert png/seed_rgba.png -compress Zip tiff/seed_rgba_zip.tif
convert "$t/base.ppm" -define tiff:tile-geometry=16x16 tiff/seed_tiled.tif
convert png/seed_rgba.png ico/seed_rgba.ico
rm -rf "$t"
