#include "hairline.h"

#include <algorithm>
#include <cmath>

namespace imaging::metafile {

namespace {

// Coordinates beyond this many pixels are first cut to a margin around the
// window, so that the 1/16-pixel arithmetic stays within 64 bits.
constexpr double FarAway = 1 << 22;
constexpr double Margin = 1024;
constexpr double MaxSkipped = 4294967296.0;       // 2^32 pixels
constexpr double FromEndBeyond = 1099511627776.0; // 2^40 pixels

} // namespace

bool cutToWindow(QPointF &a, QPointF &b, const QRectF &w, double *t0Out, double *t1Out)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return false;
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - w.left(), w.right() - a.x(), a.y() - w.top(), w.bottom() - a.y()};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0)
                return false;
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    const QPointF from = a;
    a = from + QPointF(dx, dy) * t0;
    b = from + QPointF(dx, dy) * t1;
    if (t0Out)
        *t0Out = t0;
    if (t1Out)
        *t1Out = t1;
    return true;
}

Hairline::Hairline(QPointF a, QPointF b, const QRect &window)
{
    if (!(std::isfinite(a.x()) && std::isfinite(a.y()) && std::isfinite(b.x()) && std::isfinite(b.y())))
        return;
    if (window.isEmpty())
        return;
    int64_t skipped = 0;
    const auto far = [](QPointF p) { return std::fabs(p.x()) > FarAway || std::fabs(p.y()) > FarAway; };
    if (far(a) || far(b)) {
        // Only the dash pattern needs to know how many pixels lie before the cut.
        const bool across = std::fabs(b.x() - a.x()) >= std::fabs(b.y() - a.y());
        const QPointF start = a;
        // Cut points are found from the segment's first end; from a start
        // this far, rounding would move them by pixels, so the end is used.
        const bool fromEnd = std::max(std::fabs(a.x()), std::fabs(a.y())) > FromEndBeyond && !far(b);
        if (!(fromEnd ? cutToWindow(b, a, QRectF(window).adjusted(-Margin, -Margin, Margin, Margin))
                      : cutToWindow(a, b, QRectF(window).adjusted(-Margin, -Margin, Margin, Margin))))
            return;
        // A start past every 32-bit device coordinate (a huge scale) keeps
        // no exact phase anyway; the count is held where sums of many
        // segments stay within 64 bits.
        const double before = std::floor(across ? std::fabs(a.x() - start.x()) : std::fabs(a.y() - start.y()));
        skipped = static_cast<int64_t>(std::min(before, MaxSkipped));
    }

    const int64_t x0 = std::llround(a.x() * 16), y0 = std::llround(a.y() * 16);
    const int64_t x1 = std::llround(b.x() * 16), y1 = std::llround(b.y() * 16);
    xMajor_ = std::llabs(x1 - x0) >= std::llabs(y1 - y0);
    u0_ = xMajor_ ? x0 : y0;
    v0_ = xMajor_ ? y0 : x0;
    const int64_t u1 = xMajor_ ? x1 : y1;
    du_ = u1 - u0_;
    dv_ = (xMajor_ ? y1 : x1) - v0_;
    if (du_ == 0)
        return;
    step_ = du_ > 0 ? 1 : -1;
    sign_ = step_;
    den_ = 16 * std::llabs(du_);
    increment_ = 16 * dv_;

    // The first pixel is the one whose centre is nearest the start (halfway:
    // the one behind); the pixel nearest the end is not drawn.
    int64_t last;
    if (step_ > 0) {
        first_ = ceilDiv(u0_ - 8, 16);
        last = ceilDiv(u1 - 8, 16);
    } else {
        first_ = floorDiv(u0_ + 8, 16);
        last = floorDiv(u1 + 8, 16);
    }
    const int64_t n = step_ * (last - first_);
    if (n <= 0)
        return;
    count_ = n + skipped;

    // Visible indices: the major coordinate within the window, and near
    // where the minor one is (the minor pixel is checked again when drawn).
    const int lowU = xMajor_ ? window.left() : window.top(), highU = xMajor_ ? window.right() : window.bottom();
    const int lowV = xMajor_ ? window.top() : window.left(), highV = xMajor_ ? window.bottom() : window.right();
    double kLow = 0, kHigh = static_cast<double>(n - 1);
    auto within = [&](double c0, double c1) { // major pixels c0..c1 (either order) as indices
        const double first = static_cast<double>(first_), step = static_cast<double>(step_);
        const double i0 = (c0 - first) * step, i1 = (c1 - first) * step;
        kLow = std::max(kLow, std::min(i0, i1));
        kHigh = std::min(kHigh, std::max(i0, i1));
    };
    within(lowU, highU);
    if (dv_ == 0) {
        const int64_t m = ceilDiv(v0_ - 8, 16);
        if (m < lowV || m > highV)
            return;
    } else {
        const auto majorAt = [&](double minor) {
            return (static_cast<double>(u0_)
                    + (16 * minor - static_cast<double>(v0_)) * static_cast<double>(du_) / static_cast<double>(dv_))
                   / 16;
        };
        const double c0 = majorAt(lowV - 1.0), c1 = majorAt(highV + 1.0);
        within(std::floor(std::min(c0, c1)) - 1, std::ceil(std::max(c0, c1)) + 1);
    }
    if (!(kLow <= kHigh))
        return;
    begin_ = static_cast<int64_t>(std::ceil(kLow));
    end_ = static_cast<int64_t>(std::floor(kHigh)) + 1;
    first_ -= step_ * skipped; // indices count from the uncut line's first pixel
    begin_ += skipped;
    end_ += skipped;
}

} // namespace imaging::metafile
