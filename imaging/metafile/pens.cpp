#include "surface.h"

#include "drawing_work.h"
#include "error.h"
#include "far_shapes.h"
#include "hairline.h"
#include "painter_scope.h"
#include "raster_ops.h"

#include <algorithm>
#include <cmath>

// Outlines: a pen's width and dashes, and stroking with it.

namespace imaging::metafile {

namespace {

// Stroking far beyond the raster only costs time: dashes along such a path
// are drawn solid.
constexpr double MaxDashesPerStroke = 100000;

// What a pixel of a stroke's cover takes: the background colour of a dash
// gap, or the pen.
constexpr uchar GapPixel = 1, PenPixel = 2;

// GDI draws cosmetic styles in device pixels and geometric ones in pen widths.
std::vector<double> dashPattern(uint32_t style, bool cosmetic)
{
    switch (style & PS_STYLE_MASK) {
    case PS_DASH: return cosmetic ? std::vector<double>{18, 6} : std::vector<double>{3, 1};
    case PS_DOT: return cosmetic ? std::vector<double>{3, 3} : std::vector<double>{1, 1};
    case PS_DASHDOT: return cosmetic ? std::vector<double>{9, 6, 3, 6} : std::vector<double>{3, 1, 1, 1};
    case PS_DASHDOTDOT: return cosmetic ? std::vector<double>{9, 3, 3, 3, 3, 3} : std::vector<double>{3, 1, 1, 1, 1, 1};
    case PS_ALTERNATE: return {1, 1};
    default: return {};
    }
}

} // namespace

// Wide outlines are filled as polygons, which take the pixels whose centres
// are inside: an odd width moves by half a pixel to be centred on the pixels
// of its points.
double Surface::centreOffset(int penWidth) { return penWidth % 2 == 1 ? 0.5 : 0; }

int Surface::penPixels(const DeviceContext &dc) const
{
    const Pen &pen = dc.state().pen;
    if (pen.cosmetic)
        return 1;
    const double maxWidth = 4.0 * std::max(dc.target().width(), dc.target().height()) + 1;
    return static_cast<int>(std::lround(std::clamp(pen.width * dc.logicalScale(), 1.0, maxWidth)));
}

// The dashes of a pen, in pixels. Styled pens one pixel wide that are not
// geometric take the fixed pixel patterns of cosmetic lines.
std::vector<double> Surface::penDashes(const DeviceContext &dc, int width) const
{
    const Pen &pen = dc.state().pen;
    std::vector<double> dashes;
    if ((pen.style & PS_STYLE_MASK) == PS_USERSTYLE) {
        // User dashes are in logical units for geometric pens, pixels for cosmetic ones.
        const double unit = pen.cosmetic ? 1.0 : dc.logicalScale();
        for (double d : pen.dashes)
            dashes.push_back(std::max(d * unit, 0.01));
    } else {
        const bool pixelPattern = pen.cosmetic || (width == 1 && !(pen.style & PS_GEOMETRIC));
        dashes = dashPattern(pen.style, pixelPattern);
        if (!pixelPattern)
            for (double &d : dashes)
                d *= width;
    }
    if (dashes.size() % 2 != 0)
        dashes.clear();
    return dashes;
}

QPen Surface::outlinePen(const DeviceContext &dc, int width, QColor colour) const
{
    const Pen &pen = dc.state().pen;
    QPen qpen(colour, width);
    switch (pen.style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: qpen.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: qpen.setCapStyle(Qt::FlatCap); break;
    default: qpen.setCapStyle(pen.cosmetic ? Qt::FlatCap : Qt::RoundCap); break;
    }
    switch (pen.style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: qpen.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER:
        // GDI's limit and SVG's are the same ratio, of the miter's length
        // (inner corner to tip) to the pen's width; past it the join is bevelled.
        qpen.setJoinStyle(Qt::SvgMiterJoin);
        qpen.setMiterLimit(std::clamp(dc.state().miterLimit, 1.0, 100.0));
        break;
    default: qpen.setJoinStyle(Qt::RoundJoin); break;
    }
    return qpen;
}

bool Surface::wideOutline(DeviceContext &dc, const QPainterPath &original, bool throughCentres, QColor colour,
                          WideOutline &out)
{
    const DcState &st = dc.state();
    // Pens are whole pixels wide; an odd width is centred on the pixel of its
    // point: w covers c - (w-1)/2 .. c + (w-1)/2.
    const int width = penPixels(dc);
    const std::vector<double> dashes = penDashes(dc, width);
    out.path = tamedOutline(original, dc.target(), width);
    if (out.path.isEmpty())
        return false;
    if (!throughCentres)
        out.path.translate(centreOffset(width), centreOffset(width));
    if (!charge(strokeWork(out.path, dc.target(), width)))
        return false;
    out.pen = outlinePen(dc, width, colour);
    out.gaps.reset();
    if (!dashes.empty()) {
        double period = 0;
        for (double d : dashes)
            period += d;
        const double dashCount = period > 0 ? out.path.length() / period : 0;
        if (dashCount < MaxDashesPerStroke && !charge(dashCount * CallWork))
            return false;
        if (period > 0 && dashCount < MaxDashesPerStroke) {
            if (st.bkMode == OPAQUE) { // the gaps show the background colour
                out.gaps = out.pen;
                out.gaps->setColor(st.bkColor);
            }
            QList<qreal> inWidths;
            for (double d : dashes)
                inWidths.append(d / width);
            out.pen.setDashPattern(inWidths);
        }
    }
    return true;
}

bool Surface::wideStrokeReadsDestination(const DeviceContext &dc) const
{
    return !dc.state().pen.isNull() && rop2ReadsDestination(dc.state().rop2) && penPixels(dc) > 1;
}

bool Surface::coverStroke(DeviceContext &dc, const QPainterPath &original, bool throughCentres, StrokeCover &cover)
{
    if (original.isEmpty())
        return false;
    WideOutline o;
    if (!wideOutline(dc, original, throughCentres, Qt::black, o))
        return false;
    // Caps, joins and miters reach no farther than this beyond the points.
    const double reach = o.pen.widthF() * (std::max(o.pen.miterLimit(), 1.0) + 1);
    // Cut to the clip before rounding to whole pixels: a wide pen's reach
    // may be far beyond what whole pixel numbers hold.
    const QRect clip = dc.effectiveClip().boundingRect();
    const QRectF near = o.path.controlPointRect().adjusted(-reach, -reach, reach, reach) & QRectF(clip);
    const QRect bounds = near.toAlignedRect() & clip;
    if (bounds.isEmpty() || !charge(CallWork + double(bounds.width()) * bounds.height()))
        return false;
    const qsizetype stride = (qsizetype{bounds.width()} + 3) / 4 * 4;
    try {
        cover.block = MemoryBlock(static_cast<uint64_t>(stride) * static_cast<uint64_t>(bounds.height()));
    } catch (const OutOfResources &) {
        return false;
    }
    std::fill_n(cover.block.data(), cover.block.size(), uint8_t{0});
    cover.mask = QImage(cover.block.data(), bounds.width(), bounds.height(), stride, QImage::Format_Grayscale8);
    cover.bounds = bounds;
    // The same rasteriser as a plain stroke, so that the pixels are the ones a
    // copy would take; the pen's pixels over the gaps'.
    const QPainterPath path = o.path.translated(-bounds.left(), -bounds.top());
    QPainter p(&cover.mask);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (o.gaps) {
        o.gaps->setColor(QColor(GapPixel, GapPixel, GapPixel));
        p.strokePath(path, *o.gaps);
    }
    o.pen.setColor(QColor(PenPixel, PenPixel, PenPixel));
    p.strokePath(path, o.pen);
    return true;
}

QRegion Surface::coverRegion(const StrokeCover &cover)
{
    std::vector<QRect> runs;
    for (int y = 0; y < cover.mask.height(); ++y) {
        const uchar *row = cover.mask.constScanLine(y);
        for (int x = 0; x < cover.mask.width();) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int from = x;
            while (x < cover.mask.width() && row[x])
                ++x;
            runs.emplace_back(cover.bounds.left() + from, cover.bounds.top() + y, x - from, 1);
        }
    }
    QRegion region;
    region.setRects(runs.data(), static_cast<int>(runs.size()));
    return region;
}

void Surface::paintCover(DeviceContext &dc, const StrokeCover &cover)
{
    const DcState &st = dc.state();
    const QRgb pen = st.pen.color.rgb(), gaps = st.bkColor.rgb();
    for (const QRect &r : dc.effectiveClip() & cover.bounds)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const uchar *row = cover.mask.constScanLine(y - cover.bounds.top()) - cover.bounds.left();
            for (int x = r.left(); x <= r.right(); ++x) {
                if (!row[x])
                    continue;
                const QRgb ink = row[x] == PenPixel ? pen : gaps;
                Pixel c = readPixel(x, y);
                c = {rop2Byte(st.rop2, static_cast<uint8_t>(qRed(ink)), c[0]),
                     rop2Byte(st.rop2, static_cast<uint8_t>(qGreen(ink)), c[1]),
                     rop2Byte(st.rop2, static_cast<uint8_t>(qBlue(ink)), c[2])};
                writePixel(x, y, c);
            }
        }
}

void Surface::strokeTarget(DeviceContext &dc, const QPainterPath &original, bool throughCentres)
{
    const DcState &st = dc.state();
    const Pen &pen = st.pen;
    if (pen.isNull() || original.isEmpty())
        return;
    QColor colour = pen.color;
    const auto mode = rop2Composition(st.rop2, colour);
    if (!mode)
        return;
    if (penPixels(dc) == 1) {
        strokeHairline(dc, original, colour, penDashes(dc, 1));
        return;
    }
    if (wideStrokeReadsDestination(dc)) {
        // Overlapping pieces of the stroke would take the operation again.
        StrokeCover cover;
        if (coverStroke(dc, original, throughCentres, cover))
            paintCover(dc, cover);
        return;
    }
    PainterScope scope(painter_, dc.effectiveClip(), *mode);
    WideOutline o;
    if (!wideOutline(dc, original, throughCentres, colour, o))
        return;
    if (o.gaps)
        painter_.strokePath(o.path, *o.gaps);
    painter_.strokePath(o.path, o.pen);
}

void Surface::fillAndStroke(DeviceContext &dc, const QPainterPath &fill, bool sampleAtCorners,
                            const QPainterPath &outline, bool throughCentres)
{
    if (wideStrokeReadsDestination(dc)) {
        // The pen's pixels are found first and the brush fills only the
        // others: each pixel takes one operation.
        StrokeCover cover;
        const bool stroked = coverStroke(dc, outline, throughCentres, cover);
        fillTarget(dc, fill, sampleAtCorners, stroked ? coverRegion(cover) : QRegion());
        if (stroked)
            paintCover(dc, cover);
        return;
    }
    fillTarget(dc, fill, sampleAtCorners);
    strokeTarget(dc, outline, throughCentres);
}

void Surface::strokeHairline(DeviceContext &dc, const QPainterPath &path, QColor colour,
                             const std::vector<double> &dashes)
{
    const DcState &st = dc.state();
    const QRegion clip = dc.effectiveClip();
    const QRect window = clip.boundingRect();
    if (window.isEmpty())
        return;
    // Each figure is a run of segments; a dash pattern runs on across its
    // corners. The segments are walked twice: to charge, then to draw.
    // Points land on whole device pixels first, halves rounding up, as GDI
    // converts logical points to device ones.
    QList<QPolygonF> figures = path.toSubpathPolygons();
    for (QPolygonF &figure : figures)
        for (QPointF &p : figure)
            p = QPointF(std::floor(p.x() + 0.5), std::floor(p.y() + 0.5));
    const auto eachSegment = [&](auto &&take) {
        for (const QPolygonF &figure : figures) {
            int64_t position = 0;
            for (qsizetype i = 1; i < figure.size(); ++i) {
                const Hairline line(figure[i - 1], figure[i], window);
                if (!take(line, position))
                    return;
                position += line.length();
            }
        }
    };
    double work = CallWork;
    eachSegment([&](const Hairline &line, int64_t) {
        work += 1 + static_cast<double>(line.visible());
        return affordable(work); // no need to look further
    });
    if (!charge(work))
        return;

    // Black and white have become the colour already; codes GDI does not know draw as a copy.
    const int rop2 = st.rop2 > R2_BLACK && st.rop2 < R2_WHITE ? st.rop2 : R2_COPYPEN;
    const HairlineInk ink{colour.rgb(), st.bkColor.rgb(), st.bkMode == OPAQUE, rop2};
    if (wide_)
        plotHairlines<QRgb>(image_.bits(), image_.bytesPerLine(), clip, eachSegment, dashes, ink);
    else
        plotHairlines<std::array<uint8_t, 3>>(image_.bits(), image_.bytesPerLine(), clip, eachSegment, dashes, ink);
}

} // namespace imaging::metafile
