#pragma once

// Which pixels a closed figure covers: the fill rule, and polygons as regions.
#include <QList>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QRegion>

namespace imaging::metafile {

// The painter's fill rule for a polygon fill mode (ALTERNATE or WINDING).
Qt::FillRule fillRule(int polyFillMode);

// The part of a polygon within a rectangle. Every point inside keeps its
// winding number, so either fill rule gives the same inside.
QPolygonF clipPolygon(const QPolygonF &polygon, const QRectF &window);

// The pixels GDI fills for closed figures in target pixels: pixel (x, y)
// when the point (x, y) is inside by the fill rule, points on a left or top
// edge in and on a right or bottom edge out. Only rows and columns within
// `window` are looked at.
QRegion figurePixels(const QList<QPolygonF> &figures, Qt::FillRule rule, const QRect &window);

// A polygon in target pixels, as a region; only its part within `within` is kept.
QRegion regionFromPolygon(const QPolygonF &polygon, const QRect &within, Qt::FillRule rule = Qt::OddEvenFill);

} // namespace imaging::metafile
