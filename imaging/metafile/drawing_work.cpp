#include "drawing_work.h"

#include "hairline.h"

#include <algorithm>
#include <cmath>

namespace imaging::metafile {

namespace {

// Rows of the span a..b (either order) that lie within the target.
double rowsWithin(double a, double b, const QRect &target)
{
    const double top = std::max(std::min(a, b), double(target.top()));
    const double bottom = std::min(std::max(a, b), double(target.bottom()) + 1);
    return std::max(bottom - top, 0.0);
}

} // namespace

double fillWork(const QPainterPath &p, const QRect &target)
{
    const QRectF bounds = p.controlPointRect() & QRectF(target);
    double work = CallWork + std::max(bounds.width(), 0.0) * std::max(bounds.height(), 0.0);
    for (int i = 1; i < p.elementCount(); ++i)
        work += 1 + rowsWithin(p.elementAt(i - 1).y, p.elementAt(i).y, target) * EdgeRowWork;
    return work;
}

double strokeWork(const QPainterPath &p, const QRect &target, double width)
{
    const QRectF reach = QRectF(target).adjusted(-width, -width, width, width);
    double work = CallWork;
    for (int i = 1; i < p.elementCount(); ++i) {
        QPointF a = p.elementAt(i - 1), b = p.elementAt(i);
        work += 1;
        if (!cutToWindow(a, b, reach))
            continue;
        work +=
            (std::fabs(b.x() - a.x()) + std::fabs(b.y() - a.y()) + 1) * width
            + rowsWithin(a.y(), b.y(), target.adjusted(-int(width), -int(width), int(width), int(width))) * EdgeRowWork;
    }
    return work;
}

double areaWithin(const QRectF &r, const QRect &target)
{
    const QRectF within = r.normalized() & QRectF(target);
    return CallWork + std::max(within.width(), 0.0) * std::max(within.height(), 0.0);
}

} // namespace imaging::metafile
