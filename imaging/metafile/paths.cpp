#include "surface.h"

#include "drawing_work.h"
#include "polygon_fill.h"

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

void Surface::beginPath()
{
    path_ = QPainterPath();
    pathOpen_ = true;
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

void Surface::strokeAndFillPath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    fillTarget(dc, path_, true);
    strokeTarget(dc, path_);
    path_ = QPainterPath();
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
