#include "ellipse_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace imaging::metafile {

namespace {

// The upper right quarter of the outline GDI draws for an ellipse filling a
// w x h pixel box (w, h >= 3), as offsets from its centre in half pixels:
// from the side up to the top, each step to the neighbour (up, left or
// diagonal) nearest the curve, measured by the ellipse's equation, until the
// middle column, then up that column while inside the curve. Ties go
// diagonal, then up.
std::vector<QPoint> ellipseQuarter(int w, int h)
{
    const int64_t a = w - 1, b = h - 1; // the radii, doubled
    const auto off = [&](int64_t x, int64_t y) {
        const int64_t f = x * x * b * b + y * y * a * a - a * a * b * b;
        return f < 0 ? -f : f;
    };
    int64_t x = a, y = h % 2 ? 0 : -1;
    const int64_t last = w % 2 ? 0 : 1;
    std::vector<QPoint> out{QPoint(static_cast<int>(x), static_cast<int>(y))};
    while (x > last) {
        const int64_t diag = off(x - 2, y - 2), up = off(x, y - 2), left = off(x - 2, y);
        if (diag <= up && diag <= left) {
            x -= 2;
            y -= 2;
        } else if (up <= left) {
            y -= 2;
        } else {
            x -= 2;
        }
        out.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
    // A thin ellipse reaches the middle column below its top: the column
    // goes on up over every pixel inside the curve.
    const auto inside = [&](int64_t py) { return x * x * b * b + py * py * a * a <= a * a * b * b; };
    while (last == 1 && inside(y - 2)) {
        y -= 2;
        out.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
    return out;
}

} // namespace

std::vector<QPoint> cornerLoop(const QRect &box, int w, int h)
{
    const std::vector<QPoint> q = ellipseQuarter(w, h);
    // Corner centres, doubled: right, left, top, bottom.
    const int r2 = 2 * box.right() - (w - 1), l2 = 2 * box.left() + (w - 1);
    const int t2 = 2 * box.top() + (h - 1), b2 = 2 * box.bottom() - (h - 1);
    std::vector<QPoint> loop;
    loop.reserve(4 * q.size());
    const auto put = [&](int x2, int y2) {
        const QPoint p(x2 / 2, y2 / 2);
        if (loop.empty() || loop.back() != p)
            loop.push_back(p);
    };
    for (auto it = q.begin(); it != q.end(); ++it)
        put(r2 + it->x(), t2 + it->y());
    for (auto it = q.rbegin(); it != q.rend(); ++it)
        put(l2 - it->x(), t2 + it->y());
    for (auto it = q.begin(); it != q.end(); ++it)
        put(l2 - it->x(), b2 - it->y());
    for (auto it = q.rbegin(); it != q.rend(); ++it)
        put(r2 + it->x(), b2 - it->y());
    if (loop.size() > 1 && loop.front() == loop.back())
        loop.pop_back();
    return loop;
}

std::vector<QPoint> arcPixels(const QRect &box, const std::vector<QPoint> &loop, QPointF start, QPointF end,
                              bool clockwise)
{
    const int w = box.width(), h = box.height();
    const int midX = box.left() + w / 2, midY = box.top() + h / 2;
    // A pixel on a middle line of an even side belongs to its own half.
    constexpr double Nudge = 1e-6;
    const auto quarterAngle = [&](QPoint p) {
        double x = w % 2 || p.x() >= midX ? p.x() - midX : p.x() - (midX - 1);
        double y = h % 2 || p.y() < midY ? (h % 2 ? midY : midY - 1) - p.y() : midY - p.y();
        if (h % 2 == 0 && p.y() >= midY)
            y -= Nudge;
        return std::atan2(y, x);
    };
    const auto rayAngle = [&](QPointF q) { return std::atan2(midY - q.y(), q.x() - midX); };
    if (clockwise)
        std::swap(start, end);
    constexpr double Turn = 2 * std::numbers::pi, Tie = 1e-9;
    const double from = rayAngle(start);
    double sweep = std::fmod(rayAngle(end) - from + 2 * Turn, Turn);
    if (sweep < Tie)
        sweep = Turn; // the same ray: all the way round
    const auto past = [&](QPoint p) {
        const double d = std::fmod(quarterAngle(p) - from + 2 * Turn, Turn);
        return d > Turn - Tie ? 0.0 : d;
    };
    const size_t n = loop.size();
    std::vector<char> in(n);
    for (size_t i = 0; i < n; ++i)
        in[i] = past(loop[i]) < sweep - Tie;
    // The run starts at the selected pixel nearest the first ray.
    size_t first = n;
    for (size_t i = 0; i < n; ++i)
        if (in[i] && !in[(i + n - 1) % n] && (first == n || past(loop[i]) < past(loop[first])))
            first = i;
    if (first == n)
        return std::all_of(in.begin(), in.end(), [](char c) { return c; }) ? loop : std::vector<QPoint>{};
    std::vector<QPoint> out;
    for (size_t i = first; in[i] && out.size() < n; i = (i + 1) % n)
        out.push_back(loop[i]);
    return out;
}

} // namespace imaging::metafile
