#pragma once

// The outline pixels GDI lights for ellipses, round rectangle corners and
// arcs drawn with a one-pixel pen, in device pixels.
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <vector>

namespace imaging::metafile {

// The closed outline of four quarters of a w x h ellipse (w, h >= 3) around
// the corners of `box` (pixels): a w x h ellipse, or one w x h corner of a
// round rectangle. Each pixel is next to the one before.
std::vector<QPoint> cornerLoop(const QRect &box, int w, int h);

// The outline pixels of a w x h ellipse `box` from the ray towards `start`
// round to the ray towards `end` (device pixels), in outline order. The rays
// leave the box's middle (its right and lower middle pixel when even) and
// each pixel is seen from the middle of its own quarter, so both halves of an
// even box are alike; a pixel on the first ray is in, one on the last is out.
// `loop` is the ellipse's cornerLoop.
std::vector<QPoint> arcPixels(const QRect &box, const std::vector<QPoint> &loop, QPointF start, QPointF end,
                              bool clockwise);

} // namespace imaging::metafile
