#pragma once

// The pixels of a one-pixel line as the classic graphics interface lights
// them: pixel centres sit on whole coordinates; a line that runs more across
// than down lights one pixel in each column it passes, the one whose centre
// is nearest the line (halfway between two: the upper one); a steep line one
// in each row (halfway: the left one). The first pixel is drawn, the last is
// left for the next line to start on. Coordinates are taken to 1/16 pixel.
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <cstdint>

namespace imaging::metafile {

// Cuts the segment a-b to `window` (Liang-Barsky); false when nothing of it
// is left. `t0` and `t1` receive where the cut ends lie along the segment.
bool cutToWindow(QPointF &a, QPointF &b, const QRectF &window, double *t0 = nullptr, double *t1 = nullptr);

class Hairline {
public:
    // The line from `a` to `b`; only pixels within `window` will be visited.
    Hairline(QPointF a, QPointF b, const QRect &window);

    // Pixels of the whole line, visible or not: where a dash pattern stands after it.
    int64_t length() const { return count_; }
    // Pixels `forEach` visits (at most one more than the window's extent along the line).
    int64_t visible() const { return end_ > begin_ ? end_ - begin_ : 0; }
    // Index of the first pixel `forEach` visits.
    int64_t firstVisible() const { return begin_; }

    // Calls visit(x, y, k) for the visible pixels; k counts pixels from the line's first.
    template <class Visit>
    void forEach(Visit &&visit) const
    {
        if (xMajor_)
            walk<true>(visit);
        else
            walk<false>(visit);
    }

private:
    template <bool XMajor, class Visit>
    void walk(Visit &visit) const
    {
        if (end_ <= begin_)
            return;
        int64_t c = first_ + step_ * begin_;
        const int64_t n = numerator(c);
        int64_t m = ceilDiv(n, den_);
        int64_t r = m * den_ - n; // 0 <= r < den_
        for (int64_t k = begin_; k < end_; ++k) {
            if constexpr (XMajor)
                visit(static_cast<int>(c), static_cast<int>(m), k);
            else
                visit(static_cast<int>(m), static_cast<int>(c), k);
            c += step_;
            r -= increment_;
            if (r < 0) {
                ++m;
                r += den_;
            } else if (r >= den_) {
                --m;
                r -= den_;
            }
        }
    }
    static int64_t ceilDiv(int64_t a, int64_t b) { return a / b + ((a % b) > 0 ? 1 : 0); }  // b > 0
    static int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b) < 0 ? 1 : 0); } // b > 0
    // (minor - 1/2) at major pixel c, times den_: its ceiling over den_ is the minor pixel.
    int64_t numerator(int64_t c) const { return sign_ * ((v0_ - 8) * du_ + (16 * c - u0_) * dv_); }

    bool xMajor_ = true;
    int64_t u0_ = 0, v0_ = 0, du_ = 0, dv_ = 0; // major and minor start and extent, 1/16 pixel
    int64_t sign_ = 1, den_ = 1, increment_ = 0;
    int64_t first_ = 0, step_ = 1, count_ = 0;
    int64_t begin_ = 0, end_ = 0; // visible pixel indices
};

} // namespace imaging::metafile
