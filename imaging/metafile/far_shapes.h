#pragma once

// Shapes that reach far outside the raster. The rasteriser slows down badly
// on such coordinates, so shapes beyond a margin around the target are cut
// down to it first, and points farther still are not drawn at all.
#include <QPainterPath>
#include <QRect>
#include <QRectF>

namespace imaging::metafile {

// Shapes within this many pixels of the target are drawn as they are.
constexpr double FarMargin = 4096;
// Points this far from the raster's origin, in pixels, are not drawn.
constexpr double MaxPointExtent = 1 << 22;

inline bool withinReach(const QRectF &r, const QRect &target)
{
    return QRectF(target).adjusted(-FarMargin, -FarMargin, FarMargin, FarMargin).contains(r);
}

// A path to fill, flattened and cut to a small margin around the target when
// it reaches beyond FarMargin.
QPainterPath tamed(const QPainterPath &path, const QRect &target);

// The same for outlines: each segment is cut to the window (Liang-Barsky).
QPainterPath tamedOutline(const QPainterPath &path, const QRect &target, double penWidth);

} // namespace imaging::metafile
