#include "far_shapes.h"

#include "hairline.h"
#include "polygon_fill.h"

#include <algorithm>

namespace imaging::metafile {

QPainterPath tamed(const QPainterPath &path, const QRect &target)
{
    const QRectF near = QRectF(target).adjusted(-64, -64, 64, 64);
    if (withinReach(path.controlPointRect(), target))
        return path;
    QPainterPath out;
    out.setFillRule(path.fillRule());
    out.addPolygon(clipPolygon(path.toFillPolygon(), near));
    return out;
}

QPainterPath tamedOutline(const QPainterPath &path, const QRect &target, double penWidth)
{
    if (withinReach(path.controlPointRect(), target))
        return path;
    const double m = 64 + std::min(penWidth, 1e6);
    const QRectF w = QRectF(target).adjusted(-m, -m, m, m);
    QPainterPath out;
    for (const QPolygonF &poly : path.toSubpathPolygons()) {
        bool open = false;
        for (qsizetype i = 1; i < poly.size(); ++i) {
            QPointF from = poly[i - 1], to = poly[i];
            double t0 = 0, t1 = 1;
            if (!cutToWindow(from, to, w, &t0, &t1)) {
                open = false;
                continue;
            }
            if (!open || t0 > 0)
                out.moveTo(from);
            out.lineTo(to);
            open = t1 >= 1;
        }
    }
    return out;
}

} // namespace imaging::metafile
