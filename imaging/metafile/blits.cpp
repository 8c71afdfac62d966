#include "surface.h"

#include "buffer.h"
#include "drawing_work.h"
#include "far_shapes.h"
#include "painter_scope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

// Blits: a raster operation of a source bitmap, the brush and the pixels
// drawn, over a destination rectangle; and blending with constant alpha.

namespace imaging::metafile {

namespace {

// The source pixel under a position, clamped before any conversion: a
// degenerate destination gives infinite or undefined positions.
int sourceIndex(double position, int size)
{
    if (!(position >= 0))
        return 0;
    if (position >= size - 1)
        return size - 1;
    return static_cast<int>(position);
}

// The source row or column of each destination pixel from `first` on, by its centre:
// `count` pixels of a destination running from `from` to `to`.
std::vector<int> sourceIndices(int first, int count, double from, double to, double sourceStart, double sourceSize,
                               int sourcePixels)
{
    std::vector<int> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double u = (first + i + 0.5 - from) / (to - from);
        out[static_cast<size_t>(i)] = sourceIndex(sourceStart + u * sourceSize, sourcePixels);
    }
    return out;
}

// A destination axis of `count` pixels from `first` on that shrinks its
// source: the run of source pixels each destination pixel stands for, and
// the one it keeps when it keeps one. GDI walks the source in the order its
// rows are stored (`backwards`: from the far edge): counted that way, pixel
// k takes source pixels ceil(k r - 1/2) .. ceil((k + 1) r - 1/2) - 1, r being
// the source's size over the destination's, and keeps the last of them.
void shrinkRuns(int first, int count, double from, double to, double sourceStart, double sourceSize, int sourcePixels,
                bool backwards, std::vector<int> &lo, std::vector<int> &hi, std::vector<int> &kept)
{
    const double pixels = std::max(std::round(std::fabs(to - from)), 1.0);
    const double r = sourceSize / pixels;
    lo.resize(static_cast<size_t>(count));
    hi.resize(static_cast<size_t>(count));
    kept.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double u = (first + i + 0.5 - from) / (to - from);
        double k = std::clamp(std::floor(u * pixels), 0.0, pixels - 1);
        if (backwards)
            k = pixels - 1 - k;
        double a = std::ceil(k * r - 0.5), b = std::max(a, std::ceil((k + 1) * r - 0.5) - 1);
        double keep = b;
        if (backwards) {
            keep = sourceSize - 1 - b;
            std::swap(a, b);
            a = sourceSize - 1 - a;
            b = sourceSize - 1 - b;
        }
        const auto j = static_cast<size_t>(i);
        lo[j] = sourceIndex(sourceStart + a, sourcePixels);
        hi[j] = std::max(lo[j], sourceIndex(sourceStart + b, sourcePixels));
        kept[j] = sourceIndex(sourceStart + keep, sourcePixels);
    }
}

// Where an upright blit lands: the corners its source maps onto (target
// pixels, possibly running backwards) and the destination pixels between
// them. False when the corners are not finite. With `keptAbout`, the
// columns are mirrored about that axis (the layout's) but the bitmap is not.
bool placeBlit(const QTransform &t, const QRectF &dest, QPointF *aOut, QPointF *bOut, QRect *pixels,
               std::optional<double> keptAbout = {})
{
    QPointF a = t.map(dest.topLeft()), b = t.map(dest.bottomRight());
    // A mirrored extent runs back from its start pixel: the start is kept and
    // the far edge left out, as it is on the other side otherwise. Columns
    // mirrored by the layout afterwards keep it on the mirrored side.
    if (b.x() < a.x()) {
        const double keep = keptAbout ? -1 : 1;
        a.rx() += keep;
        b.rx() += keep;
    }
    if (b.y() < a.y()) {
        a.ry() += 1;
        b.ry() += 1;
    }
    if (keptAbout) {
        const double shift = *keptAbout - a.x() - b.x();
        a.rx() += shift;
        b.rx() += shift;
    }
    if (!(std::isfinite(a.x()) && std::isfinite(a.y()) && std::isfinite(b.x()) && std::isfinite(b.y())))
        return false;
    const double left = std::max(std::min(a.x(), b.x()), -1e9), right = std::min(std::max(a.x(), b.x()), 1e9);
    const double top = std::max(std::min(a.y(), b.y()), -1e9), bottom = std::min(std::max(a.y(), b.y()), 1e9);
    *pixels = QRect(QPoint(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top))),
                    QPoint(static_cast<int>(std::lround(right)) - 1, static_cast<int>(std::lround(bottom)) - 1));
    *aOut = a;
    *bOut = b;
    return true;
}

// The source merged to the destination pixels of `span` where it shrinks:
// BLACKONWHITE keeps the AND of the pixels each stands for, WHITEONBLACK
// their OR, HALFTONE their average, COLORONCOLOR the one kept. An axis
// that does not shrink keeps the pixels `cols` or `rows` give.
Image shrunk(const Image &img, const BlitSource &source, QPointF a, QPointF b, const QRect &span, int mode,
             const std::vector<int> &cols, const std::vector<int> &rows)
{
    std::vector<int> x0 = cols, x1 = cols, xk = cols, y0 = rows, y1 = rows, yk = rows;
    if (source.width > std::fabs(b.x() - a.x()) + 0.5)
        shrinkRuns(span.left(), span.width(), a.x(), b.x(), source.x, source.width, img.width(), false, x0, x1, xk);
    if (source.height > std::fabs(b.y() - a.y()) + 0.5)
        shrinkRuns(span.top(), span.height(), a.y(), b.y(), source.y, source.height, img.height(), source.bottomUp, y0,
                   y1, yk);
    Image out(span.width(), span.height(), 3);
    for (int j = 0; j < span.height(); ++j) {
        uint8_t *dst = out.row(j);
        const auto yj = static_cast<size_t>(j);
        for (int i = 0; i < span.width(); ++i, dst += 3) {
            const auto xi = static_cast<size_t>(i);
            if (mode == COLORONCOLOR) {
                std::memcpy(dst, img.row(yk[yj]) + static_cast<size_t>(xk[xi]) * 3, 3);
                continue;
            }
            uint32_t acc[3] = {mode == WHITEONBLACK ? 0u : 255u, mode == WHITEONBLACK ? 0u : 255u,
                               mode == WHITEONBLACK ? 0u : 255u};
            if (mode == HALFTONE)
                acc[0] = acc[1] = acc[2] = 0;
            for (int y = y0[yj]; y <= y1[yj]; ++y) {
                const uint8_t *s = img.row(y) + static_cast<size_t>(x0[xi]) * 3;
                for (int x = x0[xi]; x <= x1[xi]; ++x, s += 3)
                    for (size_t c = 0; c < 3; ++c)
                        acc[c] = mode == HALFTONE       ? acc[c] + s[c]
                                 : mode == WHITEONBLACK ? acc[c] | s[c]
                                                        : acc[c] & s[c];
            }
            const auto n = static_cast<uint32_t>((y1[yj] - y0[yj] + 1) * (x1[xi] - x0[xi] + 1));
            for (size_t c = 0; c < 3; ++c)
                dst[c] = static_cast<uint8_t>(mode == HALFTONE ? (acc[c] + n / 2) / n : acc[c]);
        }
    }
    return out;
}

// Under a right-to-left layout, the axis about which a bitmap that keeps its
// orientation has its columns mirrored: preserved blits (and the pattern
// blits of the same records) mirror as shapes do, SETDIBITSTODEVICE pixel
// for pixel as mirrored blits land.
std::optional<double> keptAbout(const DeviceContext &dc, BlitSource::UnderRtl underRtl)
{
    using Rtl = BlitSource::UnderRtl;
    if (!dc.mirrored())
        return std::nullopt;
    if (underRtl == Rtl::KeepsOrientation)
        return dc.mirror().dx() + 1;
    if (underRtl == Rtl::MirrorsUnlessPreserved && (dc.state().layout & LAYOUT_BITMAPORIENTATIONPRESERVED))
        return dc.mirror().dx();
    return std::nullopt;
}

} // namespace

// The brush's pixel at each destination pixel of a blit: its colour, or its
// pattern repeated from the target's corner. A hatch in the transparent mode
// leaves the pixels between its lines out.
class Surface::BlitBrush {
public:
    BlitBrush(const Surface &surface, const DeviceContext &dc)
        : origin_(dc.target().topLeft() + dc.state().brushOrigin.toPoint())
    {
        const DcState &st = dc.state();
        const QColor solid = st.brush.isNull() ? QColor(Qt::black) : st.brush.color;
        solid_ = {static_cast<uint8_t>(solid.red()), static_cast<uint8_t>(solid.green()),
                  static_cast<uint8_t>(solid.blue())};
        if (!st.brush.isNull() && !st.brush.pattern.isNull() && st.brush.style != BS_SOLID
            && st.brush.style != BS_HATCHED)
            pattern_ = surface.makeBrush(dc, st.brush).textureImage().convertToFormat(QImage::Format_RGB32);
        if (!st.brush.isNull() && st.brush.style == BS_HATCHED) {
            // The hatch lines on the background colour; in the transparent mode
            // the pixels between them are left as they are.
            pattern_ = surface.makeBrush(dc, st.brush, st.bkMode == OPAQUE ? st.bkColor : QColor(Qt::transparent))
                           .textureImage();
        }
        gaps_ = st.brush.style == BS_HATCHED && st.bkMode != OPAQUE;
    }

    // Whether the brush leaves pixel (x, y) alone.
    bool skips(int x, int y) const { return gaps_ && qAlpha(patternAt(x, y)) == 0; }

    Pixel at(int x, int y) const
    {
        if (pattern_.isNull())
            return solid_;
        const QRgb c = patternAt(x, y);
        return {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c))};
    }

private:
    QRgb patternAt(int x, int y) const
    {
        const int px = ((x - origin_.x()) % pattern_.width() + pattern_.width()) % pattern_.width();
        const int py = ((y - origin_.y()) % pattern_.height() + pattern_.height()) % pattern_.height();
        return pattern_.pixel(px, py);
    }

    QPoint origin_;
    Pixel solid_{};
    QImage pattern_;
    bool gaps_ = false;
};

void Surface::blit(DeviceContext &dc, const QRectF &dest, const BlitSource &source, uint32_t rop)
{
    const uint8_t rop3 = static_cast<uint8_t>(rop >> 16);
    const bool usesSource = rop3UsesSource(rop3);
    if (rop3 == Rop3Destination)
        return;
    const Image *img = source.image;
    if (usesSource && (!img || img->width() == 0 || img->height() == 0 || source.width == 0 || source.height == 0))
        return;
    const QTransform t = dc.logicalToTarget();
    // The source was decoded for this blit: its pixels count too.
    const double decoded = usesSource ? double(img->width()) * img->height() : 0;
    if (!charge(decoded + areaWithin(t.mapRect(dest), dc.target())))
        return;
    if (rotatedOrSheared(t))
        turnedBlit(dc, dest, usesSource ? &source : nullptr, nullptr, rop3, rop3, source.underRtl);
    else
        blitPixels(dc, dest, usesSource ? &source : nullptr, rop3, source.underRtl);
}

void Surface::blitPixels(DeviceContext &dc, const QRectF &dest, const BlitSource *source, uint8_t rop3,
                         BlitSource::UnderRtl underRtl)
{
    QPointF a, b;
    QRect pixels;
    const std::optional<double> kept = keptAbout(dc, underRtl);
    const QTransform t = kept ? dc.logicalToTarget() * dc.mirror() : dc.logicalToTarget();
    if (!placeBlit(t, dest, &a, &b, &pixels, kept))
        return;
    const QRegion area = dc.effectiveClip() & pixels;
    if (area.isEmpty())
        return;
    const QRect span = area.boundingRect();
    const Image *img = source ? source->image : nullptr;
    std::vector<int> cols, rows;
    if (img) {
        cols = sourceIndices(span.left(), span.width(), a.x(), b.x(), source->x, source->width, img->width());
        rows = sourceIndices(span.top(), span.height(), a.y(), b.y(), source->y, source->height, img->height());
    }
    // A source shrinking on either axis merges the pixels it loses by the
    // stretch mode, into a picture of the destination's span.
    Image merged;
    if (img && source->width > 0 && source->height > 0
        && (source->width > std::fabs(b.x() - a.x()) + 0.5 || source->height > std::fabs(b.y() - a.y()) + 0.5)) {
        if (!charge(double(span.width()) * span.height()))
            return;
        merged = shrunk(*img, *source, a, b, span, dc.state().stretchBltMode, cols, rows);
        img = &merged;
        std::iota(cols.begin(), cols.end(), 0);
        std::iota(rows.begin(), rows.end(), 0);
    }
    const BlitBrush brush(*this, dc);
    for (const QRect &r : area) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const uint8_t *srow = img ? img->row(rows[static_cast<size_t>(y - span.top())]) : nullptr;
            const int *colsFrom = img ? cols.data() + (r.left() - span.left()) : nullptr;
            blitRun(y, r.left(), r.right(), srow, colsFrom, rop3, brush);
        }
    }
}

void Surface::maskBlit(DeviceContext &dc, const QRectF &dest, const BlitSource &source, const BlitSource &mask,
                       uint8_t foreRop3, uint8_t backRop3)
{
    const Image *img = source.image, *bits = mask.image;
    const bool usesSource = rop3UsesSource(foreRop3) || rop3UsesSource(backRop3);
    if ((usesSource && (!img || img->width() == 0 || img->height() == 0)) || !bits || bits->width() == 0
        || bits->height() == 0)
        return;
    const QTransform t = dc.logicalToTarget();
    const double decoded =
        double(bits->width()) * bits->height() + (usesSource ? double(img->width()) * img->height() : 0);
    if (!charge(decoded + areaWithin(t.mapRect(dest), dc.target())))
        return;
    if (rotatedOrSheared(t)) {
        turnedBlit(dc, dest, usesSource ? &source : nullptr, &mask, foreRop3, backRop3, mask.underRtl);
        return;
    }
    QPointF a, b;
    QRect pixels;
    const std::optional<double> kept = keptAbout(dc, mask.underRtl);
    if (!placeBlit(kept ? t * dc.mirror() : t, dest, &a, &b, &pixels, kept))
        return;
    const QRegion area = dc.effectiveClip() & pixels;
    if (area.isEmpty())
        return;
    const QRect span = area.boundingRect();
    std::vector<int> cols, rows;
    if (usesSource) {
        cols = sourceIndices(span.left(), span.width(), a.x(), b.x(), source.x, source.width, img->width());
        rows = sourceIndices(span.top(), span.height(), a.y(), b.y(), source.y, source.height, img->height());
    }
    const std::vector<int> maskCols =
        sourceIndices(span.left(), span.width(), a.x(), b.x(), mask.x, mask.width, bits->width());
    const std::vector<int> maskRows =
        sourceIndices(span.top(), span.height(), a.y(), b.y(), mask.y, mask.height, bits->height());
    const BlitBrush brush(*this, dc);
    for (const QRect &r : area)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const size_t row = static_cast<size_t>(y - span.top());
            const uint8_t *srow = usesSource ? img->row(rows[row]) : nullptr;
            const uint8_t *mrow = bits->row(maskRows[row]);
            for (int x = r.left(); x <= r.right(); ++x) {
                const size_t col = static_cast<size_t>(x - span.left());
                // A monochrome mask's bits decode to its two colours: the light one is set.
                const uint8_t *m = mrow + static_cast<size_t>(maskCols[col]) * 3;
                const bool set = m[0] + m[1] + m[2] >= 3 * 128;
                const uint8_t rop3 = set ? foreRop3 : backRop3;
                if (rop3 != Rop3Destination)
                    blitRun(y, x, x, srow, usesSource ? &cols[col] : nullptr, rop3, brush);
            }
        }
}

void Surface::turnedBlit(DeviceContext &dc, const QRectF &dest, const BlitSource *source, const BlitSource *mask,
                         uint8_t foreRop3, uint8_t backRop3, BlitSource::UnderRtl underRtl)
{
    // Source, mask and the rectangle itself are turned through the painter
    // (nearest pixels, hard edges) onto copies of a band of rows at a time;
    // each pixel the rectangle covers then takes its operation. As for
    // upright blits, an axis the rectangle runs back along keeps its start
    // pixel and leaves out the far edge. A bitmap that keeps its orientation
    // under the layout is turned on the unmirrored device and moved, not
    // mirrored, to where its box lands as an upright one's does.
    const std::optional<double> kept = keptAbout(dc, underRtl);
    QTransform t = kept ? dc.logicalToTarget() * dc.mirror() : dc.logicalToTarget();
    const QPointF a = t.map(dest.topLeft()), b = t.map(dest.bottomRight());
    if (kept) {
        const double keep = b.x() < a.x() ? -1 : 0;
        const QRectF box = t.mapRect(dest).translated(keep, 0);
        t *= QTransform::fromTranslate(keep + *kept - box.left() - box.right(), b.y() < a.y() ? 1 : 0);
    } else {
        t *= QTransform::fromTranslate(b.x() < a.x() ? 1 : 0, b.y() < a.y() ? 1 : 0);
    }
    const QRegion clip = dc.effectiveClip();
    const QRectF reach = t.mapRect(dest);
    if (!(std::isfinite(reach.left()) && std::isfinite(reach.top()) && std::isfinite(reach.right())
          && std::isfinite(reach.bottom())))
        return;
    const QRect span = (reach & QRectF(clip.boundingRect())).toAlignedRect() & clip.boundingRect();
    const int copies = 1 + (source ? 1 : 0) + (mask ? 1 : 0);
    if (span.isEmpty() || !charge(double(span.width()) * span.height() * copies))
        return;
    constexpr int BandRows = 64;
    MemoryBlock blocks[2];
    QImage bands[2];
    for (int i = 0; i < (source && mask ? 2 : 1); ++i) {
        blocks[i] = MemoryBlock(pixelBytes(span.width(), std::min(span.height(), BandRows), 4));
        bands[i] = QImage(blocks[i].data(), span.width(), std::min(span.height(), BandRows),
                          qsizetype{span.width()} * 4, QImage::Format_ARGB32_Premultiplied);
    }
    const BlitBrush brush(*this, dc);
    // A run's source pixels in a row of their own, and the column of each.
    std::vector<uint8_t> rgb(source ? static_cast<size_t>(span.width()) * 3 : 0);
    std::vector<int> columns(source ? static_cast<size_t>(span.width()) : 0);
    std::iota(columns.begin(), columns.end(), 0);
    for (int top = span.top(); top <= span.bottom(); top += BandRows) {
        const QRect band(span.left(), top, span.width(), std::min(BandRows, span.bottom() + 1 - top));
        const QTransform onBand = t * QTransform::fromTranslate(-band.left(), -band.top());
        const auto draw = [&](QImage &out, const BlitSource *from) {
            out.fill(Qt::transparent);
            QPainter p(&out);
            if (!from) {
                // The rectangle alone, for the pixels it covers.
                QPainterPath box;
                box.addRect(dest);
                p.fillPath(tamed(t.map(box), dc.target()).translated(-band.left(), -band.top()), Qt::white);
                return;
            }
            const Image *img = from->image;
            const QImage view(img->row(0), img->width(), img->height(), static_cast<qsizetype>(img->stride()),
                              QImage::Format_RGB888);
            p.setTransform(onBand);
            p.drawImage(dest, view, QRectF(from->x, from->y, from->width, from->height));
        };
        // The first copy covers what is drawn: the bitmap, or the mask, or the rectangle.
        draw(bands[0], source ? source : mask);
        if (source && mask)
            draw(bands[1], mask);
        const QImage &bits = source ? bands[1] : bands[0];
        for (const QRect &r : clip &band)
            for (int y = r.top(); y <= r.bottom(); ++y) {
                const int row = y - band.top();
                const auto *crow = reinterpret_cast<const QRgb *>(bands[0].constScanLine(row));
                const auto *mrow = mask ? reinterpret_cast<const QRgb *>(bits.constScanLine(row)) : nullptr;
                // The operation of each column, or none outside the turned rectangle.
                const auto opAt = [&](int col) -> int {
                    if (qAlpha(crow[col]) < 128)
                        return -1;
                    // A monochrome mask's light colour is its set bit.
                    const bool set = !mrow || qRed(mrow[col]) + qGreen(mrow[col]) + qBlue(mrow[col]) >= 3 * 128;
                    return set ? foreRop3 : backRop3;
                };
                // Runs of one operation go to blitRun together.
                for (int x = r.left(); x <= r.right();) {
                    const int op = opAt(x - band.left());
                    int end = x;
                    while (end < r.right() && opAt(end + 1 - band.left()) == op)
                        ++end;
                    if (op >= 0 && op != Rop3Destination) {
                        uint8_t *s = rgb.data();
                        if (source)
                            for (int i = x; i <= end; ++i, s += 3) {
                                const QRgb c = crow[i - band.left()];
                                s[0] = static_cast<uint8_t>(qRed(c));
                                s[1] = static_cast<uint8_t>(qGreen(c));
                                s[2] = static_cast<uint8_t>(qBlue(c));
                            }
                        blitRun(y, x, end, source ? rgb.data() : nullptr, source ? columns.data() : nullptr,
                                static_cast<uint8_t>(op), brush);
                    }
                    x = end + 1;
                }
            }
    }
}

void Surface::blitRun(int y, int left, int right, const uint8_t *srow, const int *cols, uint8_t rop3,
                      const BlitBrush &brush)
{
    if (rop3 == Rop3SourceCopy && wide_) { // plain copies, the most common blit, straight to 32-bit pixels
        auto *d = reinterpret_cast<QRgb *>(image_.scanLine(y));
        for (int x = left; x <= right; ++x) {
            const uint8_t *sp = srow + static_cast<size_t>(cols[x - left]) * 3;
            d[x] = qRgb(sp[0], sp[1], sp[2]);
        }
        return;
    }
    for (int x = left; x <= right; ++x) {
        if (brush.skips(x, y))
            continue;
        const Pixel p = brush.at(x, y);
        const uint8_t *s = srow ? srow + static_cast<size_t>(cols[x - left]) * 3 : p.data();
        if (rop3 == Rop3SourceCopy) {
            writePixel(x, y, {s[0], s[1], s[2]});
        } else if (rop3 == Rop3PatternCopy) {
            writePixel(x, y, p);
        } else {
            Pixel d = readPixel(x, y);
            for (size_t c = 0; c < 3; ++c)
                d[c] = rop3Byte(rop3, p[c], s[c], d[c]);
            writePixel(x, y, d);
        }
    }
}

void Surface::alphaBlend(DeviceContext &dc, const QRectF &dest, const QImage &source, QRectF sourceRect,
                         int constantAlpha)
{
    if (source.isNull()
        || !charge(double(source.width()) * source.height()
                   + areaWithin(dc.logicalToTarget().mapRect(dest), dc.target())))
        return;
    PainterScope scope(painter_, dc.effectiveClip());
    painter_.save();
    painter_.setOpacity(std::clamp(constantAlpha, 0, 255) / 255.0);
    QTransform t = dc.logicalToTarget();
    if (dc.mirrored() && !rotatedOrSheared(t)) {
        // As blits place it: mirrored columns keep their start pixel, or
        // with the bitmap's orientation kept only its columns are mirrored.
        if (dc.state().layout & LAYOUT_BITMAPORIENTATIONPRESERVED) {
            t *= dc.mirror();
            const QRectF box = t.mapRect(dest);
            t *= QTransform::fromTranslate(dc.mirror().dx() - box.left() - box.right(), 0);
        } else if (t.m11() < 0) {
            t *= QTransform::fromTranslate(1, 0);
        }
    }
    painter_.setTransform(t);
    painter_.drawImage(dest, source, sourceRect);
    painter_.restore();
}

} // namespace imaging::metafile
