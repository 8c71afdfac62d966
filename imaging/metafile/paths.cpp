#include "surface.h"

#include "drawing_work.h"
#include "polygon_fill.h"

#include <QPainterPathStroker>

// Between BeginPath and EndPath shapes collect into the path; then the path
// is filled, stroked or made the clip.

namespace imaging::metafile {

void Surface::draw(DeviceContext &dc, const QPainterPath &logical, bool fill, bool stroke)
{
    const QPainterPath p = dc.logicalToTarget().map(logical);
    if (pathOpen_) {
        path_.addPath(p);
        return;
    }
    if (fill)
        fillTarget(dc, p, true);
    if (stroke)
        strokeTarget(dc, p);
}

void Surface::fillWidened(DeviceContext &dc)
{
    const int mode = dc.state().polyFillMode;
    if (pathWidened_)
        dc.state().polyFillMode = WINDING;
    fillTarget(dc, path_, true);
    dc.state().polyFillMode = mode;
}

void Surface::beginPath()
{
    pathWidened_ = false;
    path_ = QPainterPath();
    pathOpen_ = true;
}

void Surface::abortPath()
{
    pathWidened_ = false;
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
    fillWidened(dc);
    path_ = QPainterPath();
}

void Surface::strokePath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    strokeTarget(dc, path_);
    path_ = QPainterPath();
}

void Surface::strokeAndFillPath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    fillWidened(dc);
    strokeTarget(dc, path_);
    path_ = QPainterPath();
}

void Surface::widenPath(DeviceContext &dc)
{
    // Only a pen wider than a pixel widens (GDI fails the call otherwise).
    const int width = penPixels(dc);
    if (pathOpen_ || dc.state().pen.isNull() || width <= 1 || path_.isEmpty())
        return;
    // A widened path has some times the elements of the path: one that has
    // grown this large is not widened again.
    constexpr int MaxWidenedElements = 1 << 16;
    if (path_.elementCount() > MaxWidenedElements || !charge(strokeWork(path_, dc.target(), width) * 4)) {
        path_ = QPainterPath();
        return;
    }
    QPainterPathStroker stroker(outlinePen(dc, width, Qt::black));
    // Odd widths centre on the pixels of the points, as strokes do. A stroke
    // takes the pixels whose centres it covers, a filled path those whose
    // corner point it covers: half a pixel back, the fill takes the stroke's
    // pixels. Its pieces overlap: it is filled by the winding rule.
    QPainterPath centred = path_;
    centred.translate(centreOffset(width), centreOffset(width));
    path_ = stroker.createStroke(centred).translated(-0.5, -0.5);
    pathWidened_ = true;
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
