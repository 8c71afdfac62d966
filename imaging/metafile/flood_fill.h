#pragma once

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <functional>

namespace imaging::metafile {

enum FloodFillMode { FLOODFILLBORDER = 0, FLOODFILLSURFACE = 1 };

// The pixels of `image` (32-bit or 24-bit RGB) that a flood fill from
// `start` takes: those joined to it side by side, never only corner to
// corner, within `clip`, whose colour differs from `colour`
// (FLOODFILLBORDER) or is `colour` (FLOODFILLSURFACE). All are found before
// `take` gets them, a band of rows at a time, so that filling them cannot
// change what is found. Nothing when the start itself is not such a pixel.
// Memory: a byte for each pixel of the clip's bounds, and at worst four more.
// Returns the pixels of the clip's bounds, whose bytes it went through.
int64_t floodFill(const QImage &image, QPoint start, QRgb colour, int mode, const QRegion &clip,
                  const std::function<void(const QRegion &)> &take);

} // namespace imaging::metafile
