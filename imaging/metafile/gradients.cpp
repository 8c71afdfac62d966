#include "surface.h"

#include "drawing_work.h"
#include "far_shapes.h"
#include "painter_scope.h"

#include <QLinearGradient>

#include <algorithm>
#include <cmath>

// Gouraud shading: rectangles from one colour to another, and triangles
// from three.

namespace imaging::metafile {

void Surface::gradientRect(DeviceContext &dc, const QRectF &rect, QColor a, QColor b, bool vertical)
{
    if (!charge(areaWithin(rect, dc.target())))
        return;
    PainterScope scope(painter_, dc.effectiveClip());
    QLinearGradient g(rect.topLeft(), vertical ? rect.bottomLeft() : rect.topRight());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    painter_.fillRect(rect, g);
}

void Surface::gradientTriangle(DeviceContext &dc, const QPointF p[3], const QColor c[3])
{
    // Barycentric shading over the pixel centres inside the triangle.
    const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
    if (!std::isfinite(area) || std::fabs(area) < 1e-9)
        return;
    const QRectF bounds = QPolygonF({p[0], p[1], p[2]}).boundingRect();
    if (!(std::fabs(bounds.left()) < MaxPointExtent && std::fabs(bounds.right()) < MaxPointExtent
          && std::fabs(bounds.top()) < MaxPointExtent && std::fabs(bounds.bottom()) < MaxPointExtent))
        return;
    if (!charge(areaWithin(bounds, dc.target()) * ShadedPixelWork))
        return;
    // Each weight is linear along a row: w = a + b * x. The pixels whose
    // centres make all three non-negative form one span per row.
    const double b0 = -(p[2].y() - p[1].y()) / area, b1 = -(p[0].y() - p[2].y()) / area;
    const QRegion within = dc.effectiveClip() & bounds.toAlignedRect();
    int ch[3][3];
    for (int k = 0; k < 3; ++k) {
        ch[k][0] = c[k].red();
        ch[k][1] = c[k].green();
        ch[k][2] = c[k].blue();
    }
    for (const QRect &r : within) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const double py = y + 0.5;
            const double a0 = (p[1].x() * (p[2].y() - py) - p[2].x() * (p[1].y() - py)) / area;
            const double a1 = (p[2].x() * (p[0].y() - py) - p[0].x() * (p[2].y() - py)) / area;
            double lo = r.left() + 0.5, hi = r.right() + 0.5;
            const double as[3] = {a0, a1, 1 - a0 - a1}, bs[3] = {b0, b1, -b0 - b1};
            for (int k = 0; k < 3; ++k) {
                if (bs[k] > 0)
                    lo = std::max(lo, -as[k] / bs[k]);
                else if (bs[k] < 0)
                    hi = std::min(hi, -as[k] / bs[k]);
                else if (as[k] < 0)
                    hi = lo - 1;
            }
            if (!(lo <= hi))
                continue;
            QRgb *wide = wide_ ? reinterpret_cast<QRgb *>(image_.scanLine(y)) : nullptr;
            const int first = std::max(r.left(), static_cast<int>(std::ceil(lo - 0.5)));
            const int last = std::min(r.right(), static_cast<int>(std::floor(hi - 0.5)));
            for (int x = first; x <= last; ++x) {
                const double px = x + 0.5;
                const double w0 = a0 + b0 * px, w1 = a1 + b1 * px, w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                Pixel out;
                for (size_t k = 0; k < 3; ++k) // weights and channels are never negative
                    out[k] = static_cast<uint8_t>(
                        std::min(static_cast<int>(w0 * ch[0][k] + w1 * ch[1][k] + w2 * ch[2][k] + 0.5), 255));
                if (wide)
                    wide[x] = qRgb(out[0], out[1], out[2]);
                else
                    writePixel(x, y, out);
            }
        }
    }
}

} // namespace imaging::metafile
