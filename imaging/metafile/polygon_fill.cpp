#include "polygon_fill.h"

#include "dc_state.h"

#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace imaging::metafile {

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

// A figure's edge with the rows it crosses (top row in, bottom row out).
struct Edge {
    int first, last; // rows
    double x0, y0, slope;
    int dir;
};
using Span = std::pair<int, int>; // first and last pixel of a run in a row

// The edges of closed figures that cross rows within the window, by top row.
std::vector<Edge> figureEdges(const QList<QPolygonF> &figures, const QRect &window)
{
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
    std::sort(edges.begin(), edges.end(), [](const Edge &l, const Edge &r) { return l.first < r.first; });
    return edges;
}

// The runs of row y inside by the fill rule, from the edges that cross it,
// within the window; runs that touch are joined. `crossings` is scratch space.
void rowSpans(const std::vector<const Edge *> &active, int y, Qt::FillRule rule, const QRect &window,
              std::vector<std::pair<double, int>> &crossings, std::vector<Span> &spans)
{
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
}

// Rows of runs, top to bottom, gathered into a region: a row with the same
// runs as the one above joins its band.
class BandedRows {
public:
    void add(int y, const std::vector<Span> &spans)
    {
        if (spans == band_ && !band_.empty()
            && bandTop_ + static_cast<int>(rects_.empty() ? 0 : rects_.back().height()) == y) {
            for (size_t i = bandStart_; i < rects_.size(); ++i)
                rects_[i].setBottom(y);
            return;
        }
        band_ = spans;
        bandStart_ = rects_.size();
        bandTop_ = y;
        for (const auto &[l, r] : spans)
            rects_.push_back(QRect(QPoint(l, y), QPoint(r, y)));
    }

    QRegion region() const
    {
        QRegion out;
        if (!rects_.empty())
            out.setRects(rects_.data(), static_cast<int>(rects_.size()));
        return out;
    }

private:
    std::vector<QRect> rects_;
    std::vector<Span> band_;
    size_t bandStart_ = 0;
    int bandTop_ = 0;
};

} // namespace

Qt::FillRule fillRule(int polyFillMode) { return polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill; }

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

QRegion figurePixels(const QList<QPolygonF> &figures, Qt::FillRule rule, const QRect &window)
{
    const std::vector<Edge> edges = figureEdges(figures, window);
    if (edges.empty())
        return {};
    const int lastRow = std::max_element(edges.begin(), edges.end(), [](const Edge &l, const Edge &r) {
                            return l.last < r.last;
                        })->last;
    BandedRows rows;
    std::vector<const Edge *> active;
    std::vector<std::pair<double, int>> crossings;
    std::vector<Span> spans;
    size_t next = 0;
    for (int y = edges.front().first; y <= lastRow; ++y) {
        while (next < edges.size() && edges[next].first == y)
            active.push_back(&edges[next++]);
        std::erase_if(active, [y](const Edge *e) { return e->last < y; });
        rowSpans(active, y, rule, window, crossings, spans);
        rows.add(y, spans);
    }
    return rows.region();
}

} // namespace imaging::metafile
