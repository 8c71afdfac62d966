#include "surface.h"

#include "drawing_work.h"
#include "far_shapes.h"
#include "flood_fill.h"
#include "painter_scope.h"
#include "polygon_fill.h"

#include <cmath>

// Insides: brushes, and filling paths, pixel sets and regions with them.

namespace imaging::metafile {

QBrush Surface::makeBrush(const DeviceContext &dc, const Brush &brush, std::optional<QColor> hatchGaps) const
{
    const DcState &st = dc.state();
    QBrush out;
    switch (brush.style) {
    case BS_SOLID: return QBrush(brush.color);
    case BS_HATCHED: {
        static const Qt::BrushStyle Hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        out = QBrush(brush.color, brush.hatch < 6 ? Hatches[brush.hatch] : Qt::SolidPattern);
        if (hatchGaps) {
            // One tile of the lines on the gaps' colour: each pixel is drawn once.
            QImage tile(8, 8, QImage::Format_ARGB32);
            tile.fill(*hatchGaps);
            QPainter lines(&tile);
            lines.fillRect(tile.rect(), out);
            lines.end();
            out = QBrush(tile);
        }
        break;
    }
    default: {
        if (brush.pattern.isNull())
            return QBrush();
        QImage pattern = brush.pattern;
        if (brush.monochrome) {
            // Set bits take the background colour, clear bits the text colour.
            QImage coloured(pattern.size(), QImage::Format_RGB32);
            for (int y = 0; y < pattern.height(); ++y)
                for (int x = 0; x < pattern.width(); ++x)
                    coloured.setPixelColor(x, y, qGray(pattern.pixel(x, y)) >= 128 ? st.bkColor : st.textColor);
            pattern = coloured;
        }
        out = QBrush(pattern);
        break;
    }
    }
    out.setTransform(
        QTransform::fromTranslate(dc.target().left() + st.brushOrigin.x(), dc.target().top() + st.brushOrigin.y()));
    return out;
}

void Surface::fillTarget(DeviceContext &dc, const QPainterPath &original, bool sampleAtCorners, const QRegion &except)
{
    const DcState &st = dc.state();
    if (st.brush.isNull() || original.isEmpty())
        return;
    const QPainterPath path = tamed(original, dc.target());
    QColor colour = st.brush.color;
    const auto mode = rop2Composition(st.rop2, colour);
    if (!mode)
        return;
    const QRegion clip = except.isEmpty() ? dc.effectiveClip() : dc.effectiveClip() - except;
    PainterScope scope(painter_, clip, *mode);
    QPainterPath p = path;
    const Qt::FillRule rule = fillRule(st.polyFillMode);
    p.setFillRule(rule);
    if (!charge(fillWork(p, dc.target())))
        return;
    const QBrush brush = fillBrush(dc, colour);
    if (sampleAtCorners) {
        // The painter takes pixels by their centres; GDI's own rule is worked out here.
        const QRegion pixels = figurePixels(p.toSubpathPolygons(), rule, dc.effectiveClip().boundingRect());
        if (pixels.isEmpty())
            return;
        scope.clipTo(clip & pixels);
        painter_.fillRect(pixels.boundingRect(), brush);
    } else {
        painter_.fillPath(p, brush);
    }
}

QBrush Surface::fillBrush(const DeviceContext &dc, QColor colour) const
{
    const DcState &st = dc.state();
    Brush b = st.brush;
    b.color = colour;
    if (st.brush.style != BS_HATCHED || st.bkMode != OPAQUE)
        return makeBrush(dc, b);
    // The gaps take the raster operation with the background colour, as the lines with the brush's.
    QColor gaps = st.bkColor;
    rop2Composition(st.rop2, gaps);
    return makeBrush(dc, b, gaps);
}

void Surface::fillPixels(DeviceContext &dc, const QRegion &pixels)
{
    const DcState &st = dc.state();
    if (st.brush.isNull() || pixels.isEmpty())
        return;
    QColor colour = st.brush.color;
    const auto mode = rop2Composition(st.rop2, colour);
    if (!mode)
        return;
    PainterScope scope(painter_, dc.effectiveClip(), *mode);
    const QRegion inside = dc.effectiveClip() & pixels;
    const QRect bounds = inside.boundingRect();
    if (!charge(CallWork + static_cast<double>(bounds.width()) * bounds.height()))
        return;
    scope.clipTo(inside);
    painter_.fillRect(bounds, fillBrush(dc, colour));
}

void Surface::fillRegion(DeviceContext &dc, const QRegion &region, const Brush &brush)
{
    if (brush.isNull() || !charge(areaWithin(region.boundingRect(), dc.target()) + region.rectCount()))
        return;
    PainterScope scope(painter_, dc.effectiveClip() & region);
    const QRect r = region.boundingRect() & dc.target();
    painter_.fillRect(r, makeBrush(dc, brush));
}

void Surface::floodFill(DeviceContext &dc, QPointF from, QColor colour, int mode)
{
    const QPointF t = dc.logicalToTarget().map(from);
    const QRegion clip = dc.effectiveClip();
    if (dc.state().brush.isNull() || !(std::fabs(t.x()) < 1e9 && std::fabs(t.y()) < 1e9)
        || !charge(CallWork + areaWithin(clip.boundingRect(), dc.target()) * FloodPixelWork))
        return;
    const QPoint start(static_cast<int>(std::floor(t.x() + 0.5)), static_cast<int>(std::floor(t.y() + 0.5)));
    metafile::floodFill(image_, start, colour.rgb(), mode, clip, [&](const QRegion &band) { fillPixels(dc, band); });
}

void Surface::frameRegion(DeviceContext &dc, const QRegion &region, const Brush &brush, QSizeF strokeLogical)
{
    const QTransform t = dc.logicalToTarget();
    const int w = std::clamp(static_cast<int>(std::lround(std::fabs(strokeLogical.width() * t.m11()))), 1, 1 << 16);
    const int h = std::clamp(static_cast<int>(std::lround(std::fabs(strokeLogical.height() * t.m22()))), 1, 1 << 16);
    // The frame is the region less itself shrunk by the stroke size.
    const QRegion inner = region.translated(w, 0) & region.translated(-w, 0) & region.translated(0, h)
                          & region.translated(0, -h) & region;
    fillRegion(dc, region - inner, brush);
}

void Surface::invertRegion(DeviceContext &dc, const QRegion &region)
{
    if (!charge(areaWithin(region.boundingRect(), dc.target()) + region.rectCount()))
        return;
    for (const QRect &r : dc.effectiveClip() & region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                Pixel c = readPixel(x, y);
                for (uint8_t &v : c)
                    v = static_cast<uint8_t>(~v);
                writePixel(x, y, c);
            }
}

} // namespace imaging::metafile
