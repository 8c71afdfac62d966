#pragma once

// What drawing costs, counted in pixels touched. A playback may do only so
// much drawing work: a file cannot keep the program busy without end.
#include <QPainterPath>
#include <QRect>
#include <QRectF>

namespace imaging::metafile {

// The drawing work one playback may do: this many times the raster's area,
// and at least MinimumWork. Every drawing call also costs CallWork, text
// glyphs GlyphWork, whether or not they touch any pixel.
constexpr double WorkPerRasterPixel = 32;
constexpr double MinimumWork = 16 << 20;
constexpr double CallWork = 256;
constexpr double GlyphWork = 2048;
// Shading a pixel of a gradient triangle costs this much.
constexpr double ShadedPixelWork = 4;
// A polygon edge costs the rasteriser this much on each row it crosses.
constexpr double EdgeRowWork = 8;

// Work of filling a path: the pixels of its bounds within the target, and
// for each edge the rows it crosses there (edges elsewhere cost one step).
double fillWork(const QPainterPath &p, const QRect &target);

// Work of stroking a path `width` pixels wide: each segment's length within
// reach of the target times the width, and the rows it crosses there.
double strokeWork(const QPainterPath &p, const QRect &target, double width);

// Work of covering a rectangle: its pixels within the target.
double areaWithin(const QRectF &r, const QRect &target);

} // namespace imaging::metafile
