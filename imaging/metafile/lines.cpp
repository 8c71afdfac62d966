#include "surface.h"

#include "drawing_work.h"
#include "far_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Lines and curves from point to point, the current position they move, and
// single pixels.

namespace imaging::metafile {

void Surface::moveTo(DeviceContext &dc, QPointF p)
{
    dc.state().position = p;
    if (pathOpen_)
        path_.moveTo(dc.logicalToTarget().map(p));
}

void Surface::lineTo(DeviceContext &dc, QPointF p)
{
    const QTransform t = dc.logicalToTarget();
    if (pathOpen_) {
        if (path_.elementCount() == 0)
            path_.moveTo(t.map(dc.state().position));
        path_.lineTo(t.map(p));
    } else {
        QPainterPath line(t.map(dc.state().position));
        line.lineTo(t.map(p));
        strokeTarget(dc, line);
    }
    dc.state().position = p;
}

void Surface::polyline(DeviceContext &dc, const QPolygonF &points)
{
    if (points.size() < 2)
        return;
    QPainterPath p;
    p.addPolygon(points);
    draw(dc, p, false, true);
}

void Surface::polylineTo(DeviceContext &dc, const QPolygonF &points)
{
    if (points.isEmpty())
        return;
    if (pathOpen_) {
        for (const QPointF &pt : points)
            lineTo(dc, pt);
        return;
    }
    QPainterPath p(dc.state().position);
    for (const QPointF &pt : points)
        p.lineTo(pt);
    draw(dc, p, false, true);
    dc.state().position = points.back();
}

void Surface::polyBezier(DeviceContext &dc, const QPolygonF &points)
{
    if (points.size() < 4)
        return;
    QPainterPath p(points[0]);
    for (qsizetype i = 1; i + 2 < points.size(); i += 3)
        p.cubicTo(points[i], points[i + 1], points[i + 2]);
    draw(dc, p, false, true);
}

void Surface::polyBezierTo(DeviceContext &dc, const QPolygonF &points)
{
    if (points.size() < 3)
        return;
    const QTransform t = dc.logicalToTarget();
    QPainterPath p(dc.state().position);
    qsizetype i = 0;
    for (; i + 2 < points.size(); i += 3)
        p.cubicTo(points[i], points[i + 1], points[i + 2]);
    dc.state().position = points[i - 1];
    if (pathOpen_) {
        if (path_.elementCount() == 0)
            path_.moveTo(t.map(p.elementAt(0)));
        path_.connectPath(t.map(p));
        return;
    }
    strokeTarget(dc, t.map(p));
}

void Surface::polygon(DeviceContext &dc, const QPolygonF &points)
{
    if (points.size() < 2)
        return;
    QPainterPath p;
    p.addPolygon(points);
    p.closeSubpath();
    draw(dc, p, true, true);
}

void Surface::polyPolygon(DeviceContext &dc, const std::vector<QPolygonF> &polygons)
{
    QPainterPath p;
    for (const QPolygonF &poly : polygons) {
        if (poly.size() < 2)
            continue;
        p.addPolygon(poly);
        p.closeSubpath();
    }
    draw(dc, p, true, true);
}

void Surface::polyPolyline(DeviceContext &dc, const std::vector<QPolygonF> &polylines)
{
    QPainterPath p;
    for (const QPolygonF &poly : polylines)
        if (poly.size() >= 2)
            p.addPolygon(poly);
    draw(dc, p, false, true);
}

void Surface::angleArc(DeviceContext &dc, QPointF centre, double radius, double startDeg, double sweepDeg)
{
    if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg) || !std::isfinite(radius))
        return;
    sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    const double s = startDeg * std::numbers::pi / 180, e = (startDeg + sweepDeg) * std::numbers::pi / 180;
    const QPointF first(centre.x() + radius * std::cos(s), centre.y() - radius * std::sin(s));
    QPainterPath p(dc.state().position);
    p.lineTo(first);
    p.arcTo(box, startDeg, sweepDeg);
    dc.state().position = QPointF(centre.x() + radius * std::cos(e), centre.y() - radius * std::sin(e));
    draw(dc, p, false, true);
}

void Surface::setPixel(DeviceContext &dc, QPointF p, QColor colour)
{
    if (!charge(CallWork))
        return;
    const QPointF t = dc.logicalToTarget().map(p);
    if (!(std::fabs(t.x()) < MaxPointExtent && std::fabs(t.y()) < MaxPointExtent))
        return;
    const QPoint px(static_cast<int>(std::floor(t.x() + 0.5)), static_cast<int>(std::floor(t.y() + 0.5)));
    if (!dc.effectiveClip().contains(px))
        return;
    writePixel(px.x(), px.y(),
               {static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                static_cast<uint8_t>(colour.blue())});
}

} // namespace imaging::metafile
