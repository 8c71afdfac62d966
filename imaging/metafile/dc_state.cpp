#include "dc_state.h"

#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <functional>

namespace imaging::metafile {

namespace {
constexpr double TwipsPerInch = 1440;
} // namespace

DeviceContext::DeviceContext(const QTransform &deviceToTarget, QPointF pixelsPerMm, const QRect &target)
    : deviceToTarget_(deviceToTarget), pixelsPerMm_(pixelsPerMm), target_(target)
{
}

void DeviceContext::save()
{
    // A file that saves without end keeps only the newest states it can use;
    // dropping the oldest costs the same at any depth.
    if (saved_.size() >= MaxSavedStates) {
        saved_.pop_front();
        ++dropped_;
    }
    saved_.push_back(state_);
}

void DeviceContext::restore(int which)
{
    // Negative: that many states back. Positive: the state of that save, counted
    // from the first; one that was dropped brings back the oldest kept.
    size_t index;
    if (which < 0) {
        const size_t back = static_cast<size_t>(-static_cast<int64_t>(which));
        if (back > saved_.size())
            return;
        index = saved_.size() - back;
    } else {
        const size_t number = static_cast<size_t>(which);
        if (number == 0 || number > dropped_ + saved_.size())
            return;
        index = number > dropped_ ? number - 1 - dropped_ : 0;
    }
    state_ = saved_[index];
    saved_.resize(index);
}

void DeviceContext::setMapMode(int mode)
{
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return;
    const int old = state_.mapMode;
    state_.mapMode = mode;
    // Metric modes fix the extents (their y axis points up); the scalable
    // modes start from whatever the previous mode had.
    double mmPerUnit = 0;
    switch (mode) {
    case MM_TEXT:
        state_.windowExt = {1, 1};
        state_.viewportExt = {1, 1};
        return;
    case MM_LOMETRIC: mmPerUnit = 0.1; break;
    case MM_HIMETRIC: mmPerUnit = 0.01; break;
    case MM_LOENGLISH: mmPerUnit = 0.254; break;
    case MM_HIENGLISH: mmPerUnit = 0.0254; break;
    case MM_TWIPS: mmPerUnit = MillimetresPerInch / TwipsPerInch; break;
    case MM_ISOTROPIC:
        if (old == MM_TEXT) { // the isotropic defaults: a unit per 0.1 mm
            state_.windowExt = {1, 1};
            state_.viewportExt = {0.1 * pixelsPerMm_.x(), -0.1 * pixelsPerMm_.y()};
        }
        return;
    default: return;
    }
    state_.windowExt = {1, 1};
    state_.viewportExt = {mmPerUnit * pixelsPerMm_.x(), -mmPerUnit * pixelsPerMm_.y()};
}

void DeviceContext::setWindowExt(QSizeF s)
{
    if (extentsSettable() && s.width() != 0 && s.height() != 0)
        state_.windowExt = s;
}

void DeviceContext::setViewportExt(QSizeF s)
{
    if (extentsSettable() && s.width() != 0 && s.height() != 0)
        state_.viewportExt = s;
}

void DeviceContext::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        setWindowExt({state_.windowExt.width() * xNum / xDenom, state_.windowExt.height() * yNum / yDenom});
}

void DeviceContext::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        setViewportExt({state_.viewportExt.width() * xNum / xDenom, state_.viewportExt.height() * yNum / yDenom});
}

QTransform DeviceContext::pageToDevice() const
{
    double sx = state_.viewportExt.width() / state_.windowExt.width();
    double sy = state_.viewportExt.height() / state_.windowExt.height();
    if (state_.mapMode == MM_ISOTROPIC) {
        // Both axes take the smaller scale, keeping their own directions.
        const double s = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(s, sx);
        sy = std::copysign(s, sy);
    }
    if (!std::isfinite(sx) || !std::isfinite(sy))
        sx = sy = 1;
    return QTransform(sx, 0, 0, sy, state_.viewportOrg.x() - state_.windowOrg.x() * sx,
                      state_.viewportOrg.y() - state_.windowOrg.y() * sy);
}

double DeviceContext::logicalScale() const
{
    const QTransform t = logicalToTarget();
    const double det = std::fabs(t.m11() * t.m22() - t.m12() * t.m21());
    const double s = std::sqrt(det);
    return std::isfinite(s) ? s : 0;
}

QRegion DeviceContext::effectiveClip() const
{
    const QRegion clip = state_.clip ? *state_.clip & target_ : QRegion(target_);
    if (state_.excluded.empty())
        return clip;
    return clip - regionOfRects(state_.excluded.data(), state_.excluded.size());
}

void DeviceContext::settleClip()
{
    if (state_.excluded.empty())
        return;
    state_.clip = effectiveClip();
    state_.excluded.clear();
}

void DeviceContext::intersectClip(const QRegion &r)
{
    state_.clip = effectiveClip() & r;
    state_.excluded.clear();
}

void DeviceContext::excludeClip(const QRegion &r)
{
    state_.clip = effectiveClip() - r;
    state_.excluded.clear();
}

void DeviceContext::excludeClipLater(const QRegion &r)
{
    state_.excluded.insert(state_.excluded.end(), r.begin(), r.end());
}

void DeviceContext::combineClip(const QRegion &r, int mode)
{
    switch (mode) {
    case RGN_AND: intersectClip(r); break;
    case RGN_OR: state_.clip = effectiveClip() | r; break;
    case RGN_XOR: state_.clip = effectiveClip() ^ r; break;
    case RGN_DIFF: excludeClip(r); break;
    case RGN_COPY: state_.clip = r & target_; break;
    default: return;
    }
    state_.excluded.clear();
}

namespace {

// Sutherland-Hodgman against one edge of a convex window. Clipping to a convex
// window keeps the winding number of every point inside it, so both fill
// rules still hold for the clipped polygon.
QPolygonF clipEdge(const QPolygonF &in, const std::function<bool(QPointF)> &inside,
                   const std::function<QPointF(QPointF, QPointF)> &cross)
{
    QPolygonF out;
    if (in.isEmpty())
        return out;
    QPointF prev = in.back();
    bool prevIn = inside(prev);
    for (const QPointF &p : in) {
        const bool pIn = inside(p);
        if (pIn != prevIn)
            out.append(cross(prev, p));
        if (pIn)
            out.append(p);
        prev = p;
        prevIn = pIn;
    }
    return out;
}

} // namespace

QPolygonF clipPolygon(const QPolygonF &polygon, const QRectF &window)
{
    const double l = window.left(), t = window.top(), r = window.right(), b = window.bottom();
    QPolygonF p;
    p.reserve(polygon.size());
    for (const QPointF &q : polygon)
        if (std::isfinite(q.x()) && std::isfinite(q.y()))
            p.append(q);
    auto atX = [](QPointF a, QPointF c, double x) {
        return QPointF(x, a.y() + (c.y() - a.y()) * (x - a.x()) / (c.x() - a.x()));
    };
    auto atY = [](QPointF a, QPointF c, double y) {
        return QPointF(a.x() + (c.x() - a.x()) * (y - a.y()) / (c.y() - a.y()), y);
    };
    p = clipEdge(
        p, [&](QPointF q) { return q.x() >= l; }, [&](QPointF a, QPointF c) { return atX(a, c, l); });
    p = clipEdge(
        p, [&](QPointF q) { return q.x() <= r; }, [&](QPointF a, QPointF c) { return atX(a, c, r); });
    p = clipEdge(
        p, [&](QPointF q) { return q.y() >= t; }, [&](QPointF a, QPointF c) { return atY(a, c, t); });
    return clipEdge(
        p, [&](QPointF q) { return q.y() <= b; }, [&](QPointF a, QPointF c) { return atY(a, c, b); });
}

QRegion regionFromPolygon(const QPolygonF &polygon, const QRect &within, Qt::FillRule rule)
{
    // Far-away coordinates would overflow integers and cost the region code
    // time and memory: the polygon is cut to the window first.
    const QPolygonF p = clipPolygon(polygon, QRectF(within).adjusted(-1, -1, 1, 1));
    if (p.size() < 3)
        return {};
    QPolygon points;
    points.reserve(p.size());
    for (const QPointF &q : p)
        points.append(QPoint(static_cast<int>(std::lround(q.x())), static_cast<int>(std::lround(q.y()))));
    return QRegion(points, rule) & within;
}

QRegion regionOfRects(const QRect *rects, size_t count)
{
    if (count == 0)
        return {};
    if (count == 1)
        return QRegion(rects[0]);
    const size_t half = count / 2;
    return regionOfRects(rects, half) | regionOfRects(rects + half, count - half);
}

QRegion figurePixels(const QList<QPolygonF> &figures, Qt::FillRule rule, const QRect &window)
{
    // Edges with the rows they cross (top row in, bottom row out), by top row.
    struct Edge {
        int first, last; // rows
        double x0, y0, slope;
        int dir;
    };
    std::vector<Edge> edges;
    for (const QPolygonF &figure : figures) {
        for (qsizetype i = 0; i < figure.size(); ++i) {
            const QPointF a = figure[i], b = figure[(i + 1) % figure.size()];
            if (a.y() == b.y() || !std::isfinite(a.x()) || !std::isfinite(b.x()))
                continue;
            const QPointF top = a.y() < b.y() ? a : b, bottom = a.y() < b.y() ? b : a;
            const double first = std::max(std::ceil(top.y()), double(window.top()));
            const double last = std::min(std::ceil(bottom.y()) - 1, double(window.bottom()));
            if (!(first <= last))
                continue;
            edges.push_back({static_cast<int>(first), static_cast<int>(last), top.x(), top.y(),
                             (bottom.x() - top.x()) / (bottom.y() - top.y()), a.y() < b.y() ? 1 : -1});
        }
    }
    if (edges.empty())
        return {};
    std::sort(edges.begin(), edges.end(), [](const Edge &l, const Edge &r) { return l.first < r.first; });

    // Each row's spans; rows with the same spans as the one above join its band.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> spans, band;
    size_t bandStart = 0;
    int bandTop = 0;
    const auto closeBand = [&](int bottom) {
        for (size_t i = bandStart; i < rects.size(); ++i)
            rects[i].setBottom(bottom);
    };
    std::vector<const Edge *> active;
    std::vector<std::pair<double, int>> crossings;
    size_t next = 0;
    const int lastRow = std::max_element(edges.begin(), edges.end(), [](const Edge &l, const Edge &r) {
                            return l.last < r.last;
                        })->last;
    for (int y = edges.front().first; y <= lastRow; ++y) {
        while (next < edges.size() && edges[next].first == y)
            active.push_back(&edges[next++]);
        std::erase_if(active, [y](const Edge *e) { return e->last < y; });
        crossings.clear();
        for (const Edge *e : active)
            crossings.push_back({e->x0 + (y - e->y0) * e->slope, e->dir});
        std::sort(crossings.begin(), crossings.end());
        spans.clear();
        int winding = 0;
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += rule == Qt::WindingFill ? crossings[i].second : 1;
            const bool inside = rule == Qt::WindingFill ? winding != 0 : winding % 2 != 0;
            if (!inside)
                continue;
            // Pixels x with left <= x < right.
            const double left = std::max(std::ceil(crossings[i].first), double(window.left()));
            const double right = std::min(std::ceil(crossings[i + 1].first) - 1, double(window.right()));
            if (!(left <= right))
                continue;
            if (!spans.empty() && spans.back().second + 1 >= left)
                spans.back().second = std::max(spans.back().second, static_cast<int>(right));
            else
                spans.push_back({static_cast<int>(left), static_cast<int>(right)});
        }
        if (spans == band && !band.empty()
            && bandTop + static_cast<int>(rects.empty() ? 0 : rects.back().height()) == y) {
            closeBand(y);
            continue;
        }
        band = spans;
        bandStart = rects.size();
        bandTop = y;
        for (const auto &[l, r] : spans)
            rects.push_back(QRect(QPoint(l, y), QPoint(r, y)));
    }
    QRegion out;
    if (!rects.empty())
        out.setRects(rects.data(), static_cast<int>(rects.size()));
    return out;
}

bool selectIntoState(const GdiObject &object, DcState &state)
{
    if (const auto *pen = std::get_if<Pen>(&object))
        state.pen = *pen;
    else if (const auto *brush = std::get_if<Brush>(&object))
        state.brush = *brush;
    else if (const auto *font = std::get_if<Font>(&object))
        state.font = *font;
    else
        return false;
    return true;
}

} // namespace imaging::metafile
