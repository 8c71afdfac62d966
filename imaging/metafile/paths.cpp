#include "surface.h"

#include "drawing_work.h"
#include "polygon_fill.h"

#include <QPainterPathStroker>

#include <algorithm>

// Between BeginPath and EndPath shapes collect into the path; then the path
// is filled, stroked, widened or made the clip.

namespace imaging::metafile {

namespace {

// Widening costs by the points of the flattened path, and makes many points
// of each one (a round join is several curves), so a widened path widened
// again grows fast: larger paths are not widened, each widening costs its
// points from the budget, and a playback widens only so many points in all,
// whatever the size of its picture.
constexpr qsizetype MaxWidenedPoints = 1 << 15;
constexpr double MaxWidenedPerPlayback = 1 << 17;
constexpr double WidenWorkPerPoint = 256;
constexpr double MaxWidenedDashes = 100000;

} // namespace

void Surface::draw(DeviceContext &dc, const QPainterPath &logical, bool fill, bool stroke)
{
    const QPainterPath p = dc.logicalToTarget().map(logical);
    if (pathOpen_) {
        path_.addPath(p);
        return;
    }
    if (fill && stroke)
        fillAndStroke(dc, p, true, p, false);
    else if (fill)
        fillTarget(dc, p, true);
    else if (stroke)
        strokeTarget(dc, p);
}

void Surface::beginPath()
{
    path_ = QPainterPath();
    pathOpen_ = true;
    widenRefused_ = false;
}

void Surface::abortPath()
{
    path_ = QPainterPath();
    pathOpen_ = false;
}

void Surface::closeFigure()
{
    if (pathOpen_)
        path_.closeSubpath();
}

void Surface::fillPath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    fillTarget(dc, path_, true);
    path_ = QPainterPath();
}

void Surface::strokePath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    strokeTarget(dc, path_);
    path_ = QPainterPath();
}

namespace {

// The path with each of its figures closed.
QPainterPath closedFigures(const QPainterPath &path)
{
    QPainterPath closed;
    closed.setFillRule(path.fillRule());
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            closed.closeSubpath();
            closed.moveTo(e);
            break;
        case QPainterPath::LineToElement: closed.lineTo(e); break;
        case QPainterPath::CurveToElement:
            if (i + 2 < path.elementCount()) {
                closed.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement: break;
        }
    }
    closed.closeSubpath();
    return closed;
}

} // namespace

void Surface::strokeAndFillPath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    // Unlike STROKEPATH, this record closes the open figures before it strokes them.
    const QPainterPath closed = closedFigures(path_);
    fillAndStroke(dc, closed, true, closed, false);
    path_ = QPainterPath();
}

void Surface::widenPath(DeviceContext &dc)
{
    // Only a closed path widens, and only with a geometric pen or an old-style
    // one wider than a device pixel; otherwise the path stays as it is.
    const DcState &st = dc.state();
    const Pen &pen = st.pen;
    if (pathOpen_ || path_.isEmpty() || pen.isNull() || pen.cosmetic)
        return;
    const int width = penPixels(dc);
    if (width <= 1 && !(pen.style & PS_GEOMETRIC))
        return;
    // A path refused stays refused: it cannot change before the next BeginPath.
    if (widenRefused_ || path_.elementCount() > MaxWidenedPoints) {
        widenRefused_ = true;
        return;
    }
    // Counted by the points of the flattened curves, which the stroker follows in as many pieces.
    const QList<QPolygonF> figures = path_.toSubpathPolygons();
    qsizetype points = 0;
    for (const QPolygonF &figure : figures)
        points += figure.size();
    if (points > MaxWidenedPoints || widened_ + double(points) > MaxWidenedPerPlayback) {
        widenRefused_ = true;
        return;
    }
    if (!charge(WidenWorkPerPoint * double(points)))
        return;
    widened_ += double(points);
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    switch (pen.style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: stroker.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: stroker.setCapStyle(Qt::FlatCap); break;
    default: stroker.setCapStyle(Qt::RoundCap); break;
    }
    switch (pen.style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: stroker.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER:
        stroker.setJoinStyle(Qt::MiterJoin);
        stroker.setMiterLimit(std::clamp(st.miterLimit, 1.0, 100.0));
        break;
    default: stroker.setJoinStyle(Qt::RoundJoin); break;
    }
    const std::vector<double> dashes = penDashes(dc, width);
    double period = 0;
    for (const double d : dashes)
        period += d;
    if (period > 0 && path_.length() / period < MaxWidenedDashes) {
        QList<qreal> inWidths;
        for (const double d : dashes)
            inWidths.append(d / width);
        stroker.setDashPattern(inWidths);
    }
    // The stroker gives each figure its outline as closed contours: an open
    // figure one round both sides, a closed one its outer and inner edges.
    // The fill mode of whatever fills the path decides about their overlaps.
    // Odd widths centre on the pixels of the points, as strokes do; a filled
    // path takes the pixels whose corner point it covers, so half a pixel
    // back the fill takes the stroke's pixels.
    const double c = centreOffset(width);
    path_ = stroker.createStroke(path_.translated(c, c)).translated(-0.5, -0.5);
}

void Surface::selectClipPath(DeviceContext &dc, int mode)
{
    if (pathOpen_)
        return;
    const Qt::FillRule rule = fillRule(dc.state().polyFillMode);
    if (!charge(fillWork(path_, dc.target())))
        return;
    // One polygon of all figures, so that the fill rule decides about overlaps.
    path_.setFillRule(rule);
    dc.combineClip(regionFromPolygon(path_.toFillPolygon(), dc.target(), rule), mode);
    path_ = QPainterPath();
}

} // namespace imaging::metafile
