#include "surface.h"

#include "drawing_work.h"
#include "far_shapes.h"
#include "hairline.h"
#include "painter_scope.h"

#include <algorithm>
#include <cmath>

// Outlines: a pen's width and dashes, and stroking with it.

namespace imaging::metafile {

namespace {

// Stroking far beyond the raster only costs time: dashes along such a path
// are drawn solid.
constexpr double MaxDashesPerStroke = 100000;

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

    // Pens are whole pixels wide; an odd width is centred on the pixel of its
    // point: w covers c - (w-1)/2 .. c + (w-1)/2.
    const int width = penPixels(dc);
    const std::vector<double> dashes = penDashes(dc, width);
    if (width == 1) {
        strokeHairline(dc, original, colour, dashes);
        return;
    }
    PainterScope scope(painter_, dc.effectiveClip(), *mode);
    QPainterPath path = tamedOutline(original, dc.target(), width);
    if (path.isEmpty())
        return;
    if (!throughCentres)
        path.translate(centreOffset(width), centreOffset(width));
    if (!charge(strokeWork(path, dc.target(), width)))
        return;
    QPen qpen(colour, width);
    switch (pen.style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: qpen.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: qpen.setCapStyle(Qt::FlatCap); break;
    default: qpen.setCapStyle(pen.cosmetic ? Qt::FlatCap : Qt::RoundCap); break;
    }
    switch (pen.style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: qpen.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER:
        qpen.setJoinStyle(Qt::MiterJoin);
        qpen.setMiterLimit(std::clamp(st.miterLimit, 1.0, 100.0));
        break;
    default: qpen.setJoinStyle(Qt::RoundJoin); break;
    }

    if (!dashes.empty()) {
        double period = 0;
        for (double d : dashes)
            period += d;
        const double dashCount = period > 0 ? path.length() / period : 0;
        if (dashCount < MaxDashesPerStroke && !charge(dashCount * CallWork))
            return;
        if (period > 0 && dashCount < MaxDashesPerStroke) {
            if (st.bkMode == OPAQUE) { // the gaps show the background colour
                QPen gaps = qpen;
                gaps.setColor(st.bkColor);
                painter_.strokePath(path, gaps);
            }
            QList<qreal> inWidths;
            for (double d : dashes)
                inWidths.append(d / width);
            qpen.setDashPattern(inWidths);
        }
    }
    painter_.strokePath(path, qpen);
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
