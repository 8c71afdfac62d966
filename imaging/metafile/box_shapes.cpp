#include "surface.h"

#include "drawing_work.h"
#include "ellipse_pixels.h"
#include "far_shapes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

// Shapes inscribed in a box: rectangles, round rectangles, ellipses, arcs,
// chords and pies. Upright ones with a one-pixel pen take GDI's own pixels.

namespace imaging::metafile {

namespace {

// An elliptic arc within `r` from the ray towards `start` to the ray towards
// `end`, all in one coordinate space; ArcTo begins with a line from `from`.
QPainterPath arcPath(const QRectF &r, QPointF start, QPointF end, ArcKind kind, bool clockwise, QPointF from,
                     QPointF *endPoint)
{
    const QPointF c = r.center();
    const double rx = r.width() / 2, ry = r.height() / 2;
    QPainterPath p;
    if (rx <= 0 || ry <= 0)
        return p;
    auto angleOf = [&](QPointF q) {
        return std::atan2(-(q.y() - c.y()) / ry, (q.x() - c.x()) / rx) * 180 / std::numbers::pi;
    };
    const double a0 = angleOf(start);
    double sweep = angleOf(end) - a0;
    if (clockwise) {
        while (sweep >= 0)
            sweep -= 360;
    } else {
        while (sweep <= 0)
            sweep += 360;
    }
    const double rad0 = a0 * std::numbers::pi / 180, rad1 = (a0 + sweep) * std::numbers::pi / 180;
    const QPointF first(c.x() + rx * std::cos(rad0), c.y() - ry * std::sin(rad0));
    if (endPoint)
        *endPoint = QPointF(c.x() + rx * std::cos(rad1), c.y() - ry * std::sin(rad1));
    switch (kind) {
    case ArcKind::Arc:
    case ArcKind::Chord: p.moveTo(first); break;
    case ArcKind::ArcTo:
        p.moveTo(from);
        p.lineTo(first);
        break;
    case ArcKind::Pie:
        p.moveTo(c);
        p.lineTo(first);
        break;
    }
    p.arcTo(r, a0, sweep);
    if (kind == ArcKind::Chord || kind == ArcKind::Pie)
        p.closeSubpath();
    return p;
}

bool mirrored(const QTransform &t) { return t.m11() * t.m22() - t.m12() * t.m21() < 0; }

// Logical units to target pixels for the boxes of shapes drawn pixel by
// pixel: under a right-to-left layout a box mirrors pixel for pixel, as blits
// do (its pixels l .. r - 1 land on W - r .. W - 1 - l); the rays of arcs
// mirror as points do.
QTransform pixelSpace(const DeviceContext &dc)
{
    const QTransform t = dc.logicalToTarget();
    return dc.mirrored() ? t * QTransform::fromTranslate(1, 0) : t;
}

} // namespace

void Surface::boxShape(DeviceContext &dc, const QRectF &box, const BoxShape &shape, bool fill, int grow,
                       bool rectangular)
{
    const QTransform t = dc.logicalToTarget();
    if (pathOpen_ || rotatedOrSheared(t)) {
        draw(dc, shape(box.normalized(), QTransform()), fill, true);
        return;
    }
    // The fill covers the box's pixels less its right and bottom edges; the
    // outline runs through the centres of the first and last of those pixels.
    QRectF pixels = t.mapRect(box.normalized());
    pixels.adjust(0, 0, grow, grow);
    pixels.setWidth(std::max(pixels.width(), 0.0));
    pixels.setHeight(std::max(pixels.height(), 0.0));
    const int pen = penPixels(dc);
    if ((dc.state().pen.style & PS_STYLE_MASK) == PS_INSIDEFRAME && pen > 1) {
        // The figure shrinks so that the whole pen keeps within the box.
        pixels.adjust(pen / 2, pen / 2, -((pen - 1) / 2), -((pen - 1) / 2));
        pixels.setWidth(std::max(pixels.width(), 0.0));
        pixels.setHeight(std::max(pixels.height(), 0.0));
    }
    const bool insideOnly = fill && rectangular && !dc.state().pen.isNull() && rop2ReadsDestination(dc.state().rop2);
    if (insideOnly) {
        // Each pixel takes one operation: the pen's w pixels centre on the
        // outline (an even width one pixel more outward), the brush fills
        // what lies inside them.
        const int before = pen % 2 ? (pen + 1) / 2 : pen / 2, after = (pen + 2) / 2;
        QRectF inside = pixels.adjusted(before, before, -after, -after);
        inside.setWidth(std::max(inside.width(), 0.0));
        inside.setHeight(std::max(inside.height(), 0.0));
        if (!inside.isEmpty())
            fillTarget(dc, shape(inside, t));
    }
    const double inset = pen > 1 ? centreOffset(pen) : 0;
    QRectF outline = pixels.adjusted(inset, inset, inset - 1, inset - 1);
    outline.setWidth(std::max(outline.width(), 0.0));
    outline.setHeight(std::max(outline.height(), 0.0));
    if (pen == 1 && outline.width() == 0 && outline.height() == 0) {
        // A box too small to have an inside: its border is its one pixel.
        if (fill && !insideOnly)
            fillTarget(dc, shape(pixels, t));
        QPainterPath dot(outline.topLeft());
        dot.lineTo(outline.topLeft() + QPointF(1, 0));
        strokeTarget(dc, dot, true);
        return;
    }
    if (fill && !insideOnly)
        fillAndStroke(dc, shape(pixels, t), false, shape(outline, t), true);
    else
        strokeTarget(dc, shape(outline, t), true);
}

void Surface::rectangle(DeviceContext &dc, const QRectF &box, bool inclusive)
{
    // Without a pen a rectangle is a pixel narrower and lower than with one.
    const bool pen = !dc.state().pen.isNull();
    boxShape(
        dc, box,
        [](const QRectF &r, const QTransform &) {
            QPainterPath p;
            p.addRect(r);
            return p;
        },
        true, (inclusive ? 1 : 0) - (pen ? 0 : 1), true);
}

bool Surface::pixelBox(const DeviceContext &dc, const QRectF &box, QRect *pixels) const
{
    const QTransform t = pixelSpace(dc);
    if (pathOpen_ || rotatedOrSheared(t) || penPixels(dc) > 1)
        return false;
    const QRectF r = t.mapRect(box.normalized());
    // Far outside the raster the general way cuts the figure down first.
    if (!withinReach(r, dc.target()))
        return false;
    const auto whole = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
    *pixels = QRect(QPoint(whole(r.left()), whole(r.top())), QPoint(whole(r.right()) - 1, whole(r.bottom()) - 1));
    return true;
}

void Surface::pixelFigure(DeviceContext &dc, const std::vector<QPoint> &loop)
{
    if (loop.empty() || !charge(CallWork + static_cast<double>(loop.size())))
        return;
    // Every pixel of the outline, edges between corners included, row by row.
    int top = loop.front().y(), bottom = top;
    for (const QPoint &p : loop) {
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    std::vector<std::pair<int, int>> spans(static_cast<size_t>(bottom - top + 1), {INT_MAX, INT_MIN});
    const auto take = [&](int x, int y) {
        auto &s = spans[static_cast<size_t>(y - top)];
        s = {std::min(s.first, x), std::max(s.second, x)};
    };
    for (size_t i = 0; i < loop.size(); ++i) {
        const QPoint a = loop[i], b = loop[(i + 1) % loop.size()];
        take(a.x(), a.y());
        if (a.x() == b.x()) // the only long edges run straight
            for (int y = std::min(a.y(), b.y()) + 1; y < std::max(a.y(), b.y()); ++y)
                take(a.x(), y);
    }
    std::vector<QRect> rows;
    rows.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].first <= spans[i].second)
            rows.emplace_back(spans[i].first, top + static_cast<int>(i), spans[i].second - spans[i].first + 1, 1);
    QRegion inside;
    inside.setRects(rows.data(), static_cast<int>(rows.size()));
    fillPixels(dc, inside);
    QPainterPath outline;
    outline.moveTo(loop.front());
    for (size_t i = 1; i < loop.size(); ++i)
        outline.lineTo(loop[i]);
    outline.closeSubpath();
    strokeTarget(dc, outline, true);
}

void Surface::roundRect(DeviceContext &dc, const QRectF &box, QSizeF corner, bool inclusive)
{
    QRect pixels;
    if (pixelBox(dc, box, &pixels)) {
        // The corners are quarters of an ellipse the corner's size; GDI draws
        // a rectangle when that ellipse is too small to have an inside.
        const QTransform t = dc.logicalToTarget();
        const int w = std::min(static_cast<int>(std::lround(std::fabs(corner.width() * t.m11()))), pixels.width());
        const int h = std::min(static_cast<int>(std::lround(std::fabs(corner.height() * t.m22()))), pixels.height());
        if (w < 3 || h < 3 || pixels.width() < 3 || pixels.height() < 3) {
            rectangle(dc, box, inclusive);
            return;
        }
        pixelFigure(dc, cornerLoop(pixels, w, h));
        return;
    }
    boxShape(
        dc, box,
        [corner](const QRectF &r, const QTransform &toSpace) {
            QPainterPath p;
            const double rx = std::min(std::fabs(corner.width() * toSpace.m11()) / 2, r.width() / 2);
            const double ry = std::min(std::fabs(corner.height() * toSpace.m22()) / 2, r.height() / 2);
            p.addRoundedRect(r, rx, ry);
            return p;
        },
        true);
}

void Surface::ellipse(DeviceContext &dc, const QRectF &box, bool inclusive)
{
    QRect pixels;
    if (pixelBox(dc, box, &pixels)) {
        // Too small to round: GDI draws the box.
        if (pixels.width() < 3 || pixels.height() < 3) {
            rectangle(dc, box, inclusive);
            return;
        }
        pixelFigure(dc, cornerLoop(pixels, pixels.width(), pixels.height()));
        return;
    }
    boxShape(
        dc, box,
        [](const QRectF &r, const QTransform &) {
            QPainterPath p;
            p.addEllipse(r);
            return p;
        },
        true);
}

void Surface::arc(DeviceContext &dc, const QRectF &box, QPointF start, QPointF end, ArcKind kind)
{
    // The direction holds on the device, so it turns round in a space mirrored against it. A
    // right-to-left layout mirrors the device itself, its x axis running leftwards, so there
    // the direction turns round on the pixels.
    const QTransform t = dc.logicalToTarget();
    const bool clockwise = (dc.state().arcDirection == AD_CLOCKWISE) != dc.mirrored();
    // The outline pixels from the start ray to the end ray (and a pie's middle
    // pixel): under the layout those of the unmirrored device, mirrored.
    const auto outline = [&](const QRect &pixels, bool pie) {
        const int m = dc.mirrored() ? static_cast<int>(std::lround(dc.mirror().dx())) : 0;
        const QRect unmirrored =
            dc.mirrored() ? QRect(QPoint(m - pixels.right(), pixels.top()), QPoint(m - pixels.left(), pixels.bottom()))
                          : pixels;
        const QTransform u = dc.mirrored() ? t * dc.mirror() : t;
        std::vector<QPoint> run = arcPixels(unmirrored, cornerLoop(unmirrored, unmirrored.width(), unmirrored.height()),
                                            u.map(start), u.map(end), dc.state().arcDirection == AD_CLOCKWISE);
        if (pie)
            run.emplace_back(unmirrored.left() + unmirrored.width() / 2, unmirrored.top() + unmirrored.height() / 2);
        if (dc.mirrored())
            for (QPoint &p : run)
                p.setX(m - p.x());
        return run;
    };
    if (kind == ArcKind::ArcTo) {
        QPointF last;
        const QPainterPath p =
            arcPath(box.normalized(), start, end, kind, clockwise != mirrored(t), dc.state().position, &last);
        if (p.isEmpty())
            return;
        const QPainterPath mapped = t.map(p);
        if (pathOpen_) {
            if (path_.elementCount() == 0)
                path_.moveTo(mapped.elementAt(0));
            path_.connectPath(mapped);
        } else {
            strokeTarget(dc, mapped);
        }
        dc.state().position = last;
        return;
    }
    const bool closed = kind == ArcKind::Chord || kind == ArcKind::Pie;
    QRect pixels;
    if (kind == ArcKind::Arc && pixelBox(dc, box, &pixels)) {
        if (pixels.width() < 3 || pixels.height() < 3)
            return; // GDI draws nothing so small
        const std::vector<QPoint> run = outline(pixels, false);
        if (run.empty())
            return;
        QPainterPath p(run.front());
        for (size_t i = 1; i < run.size(); ++i)
            p.lineTo(run[i]);
        if (run.size() == 1)
            p.lineTo(run.front() + QPoint(1, 0));
        strokeTarget(dc, p, true);
        return;
    }
    if (closed && pixelBox(dc, box, &pixels)) {
        if (pixels.width() < 3 || pixels.height() < 3)
            return; // GDI draws nothing so small
        // The ellipse's own outline pixels between the rays, closed by lines;
        // the fill is the polygon through those pixels.
        const std::vector<QPoint> figure = outline(pixels, kind == ArcKind::Pie);
        if (figure.empty() || !charge(CallWork + static_cast<double>(figure.size())))
            return;
        QPainterPath p(figure.front());
        for (size_t i = 1; i < figure.size(); ++i)
            p.lineTo(figure[i]);
        p.closeSubpath();
        fillTarget(dc, p, true);
        strokeTarget(dc, p, true);
        return;
    }
    boxShape(
        dc, box,
        [&](const QRectF &r, const QTransform &toSpace) {
            return arcPath(r, toSpace.map(start), toSpace.map(end), kind,
                           clockwise != (mirrored(t) != mirrored(toSpace)), {}, nullptr);
        },
        closed);
}

} // namespace imaging::metafile
