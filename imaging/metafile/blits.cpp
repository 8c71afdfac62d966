#include "surface.h"

#include "drawing_work.h"
#include "far_shapes.h"
#include "painter_scope.h"

#include <algorithm>
#include <cmath>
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

// Where an upright blit lands: the corners its source maps onto (target
// pixels, possibly running backwards) and the destination pixels between
// them. False when the corners are not finite. With `keptAbout`, the
// columns are mirrored about that axis (the layout's) but the bitmap is not.
bool placeBlit(const QTransform &t, const QRectF &dest, QPointF *aOut, QPointF *bOut, QRect *pixels,
               std::optional<double> keptAbout = {})
{
    QPointF a = t.map(dest.topLeft()), b = t.map(dest.bottomRight());
    // A mirrored extent runs back from its start pixel: the start is kept and
    // the far edge left out, as it is on the other side otherwise.
    if (b.x() < a.x()) {
        a.rx() += 1;
        b.rx() += 1;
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

// Under a right-to-left layout, the axis about which a bitmap that keeps its
// orientation has its columns mirrored: preserved blits mirror as shapes do,
// SETDIBITSTODEVICE pixel for pixel as mirrored blits land.
std::optional<double> keptAbout(const DeviceContext &dc, const BlitSource *source)
{
    using Rtl = BlitSource::UnderRtl;
    if (!source || !dc.mirrored() || rotatedOrSheared(dc.logicalToTarget()))
        return std::nullopt;
    if (source->underRtl == Rtl::KeepsOrientation)
        return dc.mirror().dx() + 1;
    if (source->underRtl == Rtl::MirrorsUnlessPreserved && (dc.state().layout & LAYOUT_BITMAPORIENTATIONPRESERVED))
        return dc.mirror().dx();
    return std::nullopt;
}

} // namespace

// The brush's pixel at each destination pixel of a blit: its colour, or its
// pattern repeated from the target's corner. A hatch in the transparent mode
// leaves the pixels between its lines out.
class Surface::BlitBrush {
public:
    BlitBrush(const Surface &surface, const DeviceContext &dc) : origin_(dc.target().topLeft())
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
            pattern_ = QImage(8, 8, QImage::Format_ARGB32);
            pattern_.fill(st.bkMode == OPAQUE ? st.bkColor.rgb() : qRgba(0, 0, 0, 0));
            QBrush lines = surface.makeBrush(dc, st.brush);
            lines.setTransform(QTransform());
            QPainter hatch(&pattern_);
            hatch.fillRect(pattern_.rect(), lines);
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
        blitTurned(dc, dest, usesSource ? &source : nullptr);
    else
        blitPixels(dc, dest, usesSource ? &source : nullptr, rop3);
}

void Surface::blitTurned(DeviceContext &dc, const QRectF &dest, const BlitSource *source)
{
    // Rotated blits are rare; copy or fill them through the painter.
    const QTransform t = dc.logicalToTarget();
    PainterScope scope(painter_, dc.effectiveClip());
    if (!source) {
        QPainterPath box;
        box.addRect(dest);
        painter_.fillPath(tamed(t.map(box), dc.target()), makeBrush(dc, dc.state().brush));
        return;
    }
    const Image *img = source->image;
    const QImage view(img->row(0), img->width(), img->height(), static_cast<qsizetype>(img->stride()),
                      QImage::Format_RGB888);
    painter_.save();
    painter_.setTransform(t);
    painter_.drawImage(dest, view, QRectF(source->x, source->y, source->width, source->height));
    painter_.restore();
}

void Surface::blitPixels(DeviceContext &dc, const QRectF &dest, const BlitSource *source, uint8_t rop3)
{
    QPointF a, b;
    QRect pixels;
    const std::optional<double> kept = keptAbout(dc, source);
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
    const BlitBrush brush(*this, dc);
    for (const QRect &r : area) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const uint8_t *srow = img ? img->row(rows[static_cast<size_t>(y - span.top())]) : nullptr;
            const int *colsFrom = img ? cols.data() + (r.left() - span.left()) : nullptr;
            blitRun(y, r.left(), r.right(), srow, colsFrom, rop3, brush);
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
