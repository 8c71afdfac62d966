#pragma once

// The pixels of a one-pixel line as the classic graphics interface lights
// them: pixel centres sit on whole coordinates; a line that runs more across
// than down lights one pixel in each column it passes, the one whose centre
// is nearest the line (halfway between two: the upper one); a steep line one
// in each row (halfway: the left one). The first pixel is drawn, the last is
// left for the next line to start on. Coordinates are taken to 1/16 pixel.
// Then the plotter that puts such lines, dashed or not, on a raster's bytes.
#include "raster_ops.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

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

// How a one-pixel line puts its pixels: the pen's colour, the gaps' colour
// when they show, and the binary raster operation.
struct HairlineInk {
    QRgb pen, gap;
    bool gapsShow;
    int rop2; // R2_COPYPEN sets the colour
};

// Colour `c` on one pixel through binary raster operation `rop2`.
template <class Dest>
void inkPixel(Dest &d, QRgb c, int rop2)
{
    const uint8_t v[3] = {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                          static_cast<uint8_t>(qBlue(c))};
    if constexpr (std::is_same_v<Dest, QRgb>) {
        if (rop2 == R2_COPYPEN) {
            d = c | 0xFF000000u;
            return;
        }
        d = qRgb(rop2Byte(rop2, v[0], static_cast<uint8_t>(qRed(d))),
                 rop2Byte(rop2, v[1], static_cast<uint8_t>(qGreen(d))),
                 rop2Byte(rop2, v[2], static_cast<uint8_t>(qBlue(d))));
    } else {
        for (size_t k = 0; k < 3; ++k)
            d[k] = rop2 == R2_COPYPEN ? v[k] : rop2Byte(rop2, v[k], d[k]);
    }
}

// Pixel (x, y) of rows of `Dest` pixels, `bytesPerLine` apart.
template <class Dest>
Dest &pixelAt(uchar *bits, qsizetype bytesPerLine, int x, int y)
{
    return *reinterpret_cast<Dest *>(bits + bytesPerLine * y + static_cast<qsizetype>(sizeof(Dest)) * x);
}

// Puts the pixels of the lines that `eachSegment` gives (each with the dash
// position at its start) on rows of `Dest` pixels, `bytesPerLine` apart,
// within the clip. `eachSegment(take)` calls take(line, position) for each
// line until it returns false.
template <class Dest, class Segments>
void plotHairlines(uchar *bits, qsizetype bytesPerLine, const QRegion &clip, const Segments &eachSegment,
                   const std::vector<double> &dashes, const HairlineInk &ink)
{
    const QRect w = clip.boundingRect();
    const bool simpleClip = clip.rectCount() == 1;
    // A region's rectangles lie in bands from the top, each band's from the
    // left: a pixel is found by two binary searches, or in the last one found.
    const QRect *first = clip.begin(), *end = clip.end();
    const QRect *last = first;
    const auto inRegion = [&](int x, int y) {
        if (last->contains(x, y))
            return true;
        const QRect *band = std::lower_bound(first, end, y, [](const QRect &r, int v) { return r.bottom() < v; });
        if (band == end || band->top() > y)
            return false;
        const int top = band->top();
        const QRect *r =
            std::lower_bound(band, end, x, [top](const QRect &q, int v) { return q.top() == top && q.right() < v; });
        if (r == end || r->top() != top || r->left() > x)
            return false;
        last = r;
        return true;
    };
    const auto inside = [&](int x, int y) {
        return static_cast<unsigned>(x - w.left()) < static_cast<unsigned>(w.width())
               && static_cast<unsigned>(y - w.top()) < static_cast<unsigned>(w.height())
               && (simpleClip || inRegion(x, y));
    };
    double period = 0;
    for (double d : dashes)
        period += d;
    eachSegment([&](const Hairline &line, int64_t position) {
        if (line.visible() == 0)
            return true;
        if (period <= 0 && ink.rop2 == R2_COPYPEN && simpleClip) { // the common case, kept lean
            const QRgb pen = ink.pen;
            line.forEach([&](int x, int y, int64_t) {
                if (static_cast<unsigned>(x - w.left()) < static_cast<unsigned>(w.width())
                    && static_cast<unsigned>(y - w.top()) < static_cast<unsigned>(w.height()))
                    inkPixel(pixelAt<Dest>(bits, bytesPerLine, x, y), pen, R2_COPYPEN);
            });
            return true;
        }
        // The dash or gap each pixel falls in, carried from pixel to pixel.
        size_t dash = 0;
        double at = 0;
        const double advance = period > 0 ? std::fmod(1.0, period) : 0;
        if (period > 0) {
            at = std::fmod(static_cast<double>(position + line.firstVisible()), period);
            while (dash + 1 < dashes.size() && at >= dashes[dash])
                at -= dashes[dash++];
        }
        line.forEach([&](int x, int y, int64_t) {
            const bool on = dash % 2 == 0;
            if (period > 0) {
                at += advance;
                while (at >= dashes[dash]) {
                    at -= dashes[dash];
                    dash = dash + 1 < dashes.size() ? dash + 1 : 0;
                }
            }
            if (!inside(x, y))
                return;
            if (on)
                inkPixel(pixelAt<Dest>(bits, bytesPerLine, x, y), ink.pen, ink.rop2);
            else if (ink.gapsShow)
                inkPixel(pixelAt<Dest>(bits, bytesPerLine, x, y), ink.gap, ink.rop2);
        });
        return true;
    });
}

} // namespace imaging::metafile
