#include "surface.h"

#include "hairline.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace imaging::metafile {

namespace {

// Stroking far beyond the raster only costs time: dashes along such a path
// are drawn solid, and outlines this large are not drawn at all.
constexpr double MaxDashesPerStroke = 100000;
constexpr double MaxStrokeExtent = 1 << 22;

// The drawing work one playback may do, counted in pixels touched: this many
// times the raster's area, and at least MinimumWork. Every drawing call also
// costs CallWork, text glyphs GlyphWork, whether or not they touch any pixel.
constexpr double WorkPerRasterPixel = 32;
constexpr double MinimumWork = 16 << 20;
constexpr double CallWork = 256;
constexpr double GlyphWork = 2048;
// Shading a pixel of a gradient triangle costs this much.
constexpr double ShadedPixelWork = 4;
// A polygon edge costs the rasteriser this much on each row it crosses.
constexpr double EdgeRowWork = 8;
// Rasters up to this size are drawn on a 32-bit copy (4 bytes a pixel more).
constexpr double MaxCopiedPixels = 16 << 20;

// Rows of the span a..b (either order) that lie within the target.
double rowsWithin(double a, double b, const QRect &target)
{
    const double top = std::max(std::min(a, b), double(target.top()));
    const double bottom = std::min(std::max(a, b), double(target.bottom()) + 1);
    return std::max(bottom - top, 0.0);
}

// Work of filling a path: the pixels of its bounds within the target, and
// for each edge the rows it crosses there (edges elsewhere cost one step).
double fillWork(const QPainterPath &p, const QRect &target)
{
    const QRectF bounds = p.controlPointRect() & QRectF(target);
    double work = CallWork + std::max(bounds.width(), 0.0) * std::max(bounds.height(), 0.0);
    for (int i = 1; i < p.elementCount(); ++i)
        work += 1 + rowsWithin(p.elementAt(i - 1).y, p.elementAt(i).y, target) * EdgeRowWork;
    return work;
}

// Work of stroking a path `width` pixels wide: each segment's length within
// reach of the target times the width, and the rows it crosses there.
double strokeWork(const QPainterPath &p, const QRect &target, double width)
{
    const QRectF reach = QRectF(target).adjusted(-width, -width, width, width);
    double work = CallWork;
    for (int i = 1; i < p.elementCount(); ++i) {
        QPointF a = p.elementAt(i - 1), b = p.elementAt(i);
        work += 1;
        if (!cutToWindow(a, b, reach))
            continue;
        work +=
            (std::fabs(b.x() - a.x()) + std::fabs(b.y() - a.y()) + 1) * width
            + rowsWithin(a.y(), b.y(), target.adjusted(-int(width), -int(width), int(width), int(width))) * EdgeRowWork;
    }
    return work;
}

double areaWithin(const QRectF &r, const QRect &target)
{
    const QRectF within = r.normalized() & QRectF(target);
    return CallWork + std::max(within.width(), 0.0) * std::max(within.height(), 0.0);
}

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

// Ternary raster operations (the third byte of a raster operation code):
// the source, the brush pattern, or the destination as it is.
constexpr uint8_t Rop3SourceCopy = 0xCC, Rop3PatternCopy = 0xF0, Rop3Destination = 0xAA;

bool rotatedOrSheared(const QTransform &t) { return std::fabs(t.m12()) > 1e-12 || std::fabs(t.m21()) > 1e-12; }

// Faces that documents name, mapped to the metric-compatible faces we install.
// Symbol fonts have had their codes turned into Unicode symbols by then; a
// face with Greek and a fallback for the rest draws them (the symbol fonts
// found here may know their glyphs only by the old codes).
QString installedFace(const QString &face, uint8_t charset)
{
    if (charset == SYMBOL_CHARSET)
        return QStringLiteral("Liberation Serif");
    static const std::pair<const char *, const char *> Map[] = {
        {"arial", "Liberation Sans"},
        {"helvetica", "Liberation Sans"},
        {"arial narrow", "Liberation Sans Narrow"},
        {"ms sans serif", "Liberation Sans"},
        {"microsoft sans serif", "Liberation Sans"},
        {"tahoma", "Liberation Sans"},
        {"verdana", "Liberation Sans"},
        {"times new roman", "Liberation Serif"},
        {"times", "Liberation Serif"},
        {"ms serif", "Liberation Serif"},
        {"courier new", "Liberation Mono"},
        {"courier", "Liberation Mono"},
        {"calibri", "Carlito"},
        {"cambria", "Caladea"},
    };
    const QString lower = face.trimmed().toLower();
    for (const auto &[from, to] : Map)
        if (lower == QLatin1String(from))
            return QString::fromLatin1(to);
    return face;
}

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

uint8_t applyRop3(uint8_t rop3, uint8_t p, uint8_t s, uint8_t d)
{
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        if (!((rop3 >> i) & 1))
            continue;
        const uint8_t pp = (i & 4) ? p : static_cast<uint8_t>(~p);
        const uint8_t ss = (i & 2) ? s : static_cast<uint8_t>(~s);
        const uint8_t dd = (i & 1) ? d : static_cast<uint8_t>(~d);
        out |= static_cast<uint8_t>(pp & ss & dd);
    }
    return out;
}

// A binary raster operation on the bits of one byte. The operation's code
// less one is its truth table: bit 3 gives the result for pen bit 1 over
// destination bit 1, bit 2 for 1 over 0, bit 1 for 0 over 1, bit 0 for 0 over 0.
uint8_t rop2Byte(int code, uint8_t p, uint8_t d)
{
    const int t = code - 1;
    return static_cast<uint8_t>(((t & 8) ? p & d : 0) | ((t & 4) ? p & ~d : 0) | ((t & 2) ? ~p & d : 0)
                                | ((t & 1) ? ~p & ~d : 0));
}

// How a one-pixel line puts its pixels: the pen's colour, the gaps' colour
// when they show, and the binary raster operation.
struct HairlineInk {
    QRgb pen, gap;
    bool gapsShow;
    int rop2; // R2_COPYPEN sets the colour
};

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

// Puts the pixels of the lines that `eachSegment` gives (each with the dash
// position at its start) on rows of `Dest` pixels, `bytesPerLine` apart,
// within the clip.
template <class Dest>
Dest &pixelAt(uchar *bits, qsizetype bytesPerLine, int x, int y)
{
    return *reinterpret_cast<Dest *>(bits + bytesPerLine * y + static_cast<qsizetype>(sizeof(Dest)) * x);
}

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

} // namespace

Surface::Surface(Raster &raster)
    : raster_(raster), budget_(std::max(WorkPerRasterPixel * raster.width() * raster.height(), MinimumWork))
{
    // The painter is many times faster on 32-bit pixels than on the raster's
    // 24-bit ones, so rasters of moderate size are drawn on a 32-bit copy.
    const double pixels = double(raster.width()) * raster.height();
    wide_ = pixels <= MaxCopiedPixels;
    const QImage narrow(raster.row(0), raster.width(), raster.height(), static_cast<qsizetype>(raster.stride()),
                        QImage::Format_RGB888);
    if (wide_) {
        // Qt's own conversions: several times faster than a loop of ours.
        image_ = narrow.convertToFormat(QImage::Format_RGB32);
        wide_ = !image_.isNull();
    }
    if (!wide_)
        image_ = QImage(raster.row(0), raster.width(), raster.height(), static_cast<qsizetype>(raster.stride()),
                        QImage::Format_RGB888);
    painter_.begin(&image_);
    // Shapes, clip edges and stretched bitmaps take whole pixels, as the
    // classic graphics interface draws them; only glyphs keep smooth edges.
    painter_.setRenderHints(QPainter::TextAntialiasing);
}

Surface::~Surface()
{
    painter_.end();
    if (!wide_)
        return;
    // Without memory for Qt's converted copy the loop below does it.
    const QImage narrow = image_.convertToFormat(QImage::Format_RGB888);
    if (!narrow.isNull()) {
        const auto rowBytes = static_cast<size_t>(raster_.width()) * 3;
        for (int y = 0; y < raster_.height(); ++y)
            std::memcpy(raster_.row(y), narrow.constScanLine(y), rowBytes);
        return;
    }
    for (int y = 0; y < raster_.height(); ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(image_.constScanLine(y));
        uint8_t *dst = raster_.row(y);
        for (int x = 0; x < raster_.width(); ++x, dst += 3) {
            dst[0] = static_cast<uint8_t>(qRed(src[x]));
            dst[1] = static_cast<uint8_t>(qGreen(src[x]));
            dst[2] = static_cast<uint8_t>(qBlue(src[x]));
        }
    }
}

Surface::Pixel Surface::pixel(int x, int y) const
{
    const uchar *line = image_.constScanLine(y);
    if (wide_) {
        const QRgb c = reinterpret_cast<const QRgb *>(line)[x];
        return {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c))};
    }
    const uchar *p = line + static_cast<size_t>(x) * 3;
    return {p[0], p[1], p[2]};
}

void Surface::setPixel(int x, int y, Pixel c)
{
    uchar *line = image_.scanLine(y);
    if (wide_) {
        reinterpret_cast<QRgb *>(line)[x] = qRgb(c[0], c[1], c[2]);
        return;
    }
    uchar *p = line + static_cast<size_t>(x) * 3;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

bool Surface::charge(double pixels)
{
    if (spent_ || !(work_ + pixels <= budget_)) {
        spent_ = true;
        return false;
    }
    work_ += pixels;
    return true;
}

void Surface::applyClip(const DeviceContext &dc) { painter_.setClipRegion(dc.effectiveClip()); }

bool Surface::applyRop2(const DeviceContext &dc, QColor &colour)
{
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    switch (dc.state().rop2) {
    case R2_NOP: return false;
    case R2_BLACK: colour = Qt::black; return true;
    case R2_WHITE: colour = Qt::white; return true;
    default: break;
    }
    static const QPainter::CompositionMode Modes[] = {
        QPainter::RasterOp_NotSourceAndNotDestination, // R2_NOTMERGEPEN
        QPainter::RasterOp_NotSourceAndDestination,    // R2_MASKNOTPEN
        QPainter::RasterOp_NotSource,                  // R2_NOTCOPYPEN
        QPainter::RasterOp_SourceAndNotDestination,    // R2_MASKPENNOT
        QPainter::RasterOp_NotDestination,             // R2_NOT
        QPainter::RasterOp_SourceXorDestination,       // R2_XORPEN
        QPainter::RasterOp_NotSourceOrNotDestination,  // R2_NOTMASKPEN
        QPainter::RasterOp_SourceAndDestination,       // R2_MASKPEN
        QPainter::RasterOp_NotSourceXorDestination,    // R2_NOTXORPEN
        QPainter::CompositionMode_Destination,         // R2_NOP, handled above
        QPainter::RasterOp_NotSourceOrDestination,     // R2_MERGENOTPEN
        QPainter::CompositionMode_SourceOver,          // R2_COPYPEN
        QPainter::RasterOp_SourceOrNotDestination,     // R2_MERGEPENNOT
        QPainter::RasterOp_SourceOrDestination,        // R2_MERGEPEN
    };
    const int code = dc.state().rop2;
    if (code > R2_BLACK && code < R2_WHITE)
        painter_.setCompositionMode(Modes[code - R2_BLACK - 1]);
    return true;
}

QBrush Surface::makeBrush(const DeviceContext &dc, const Brush &brush) const
{
    const DcState &st = dc.state();
    QBrush out;
    switch (brush.style) {
    case BS_SOLID: return QBrush(brush.color);
    case BS_HATCHED: {
        static const Qt::BrushStyle Hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        out = QBrush(brush.color, brush.hatch < 6 ? Hatches[brush.hatch] : Qt::SolidPattern);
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

// The rasteriser slows down badly on coordinates far outside the raster, so
// such paths are flattened and cut to a margin around the target first.
QPainterPath tamed(const QPainterPath &path, const QRect &target)
{
    const QRectF near = QRectF(target).adjusted(-64, -64, 64, 64);
    const QRectF wide = QRectF(target).adjusted(-4096, -4096, 4096, 4096);
    if (wide.contains(path.controlPointRect()))
        return path;
    QPainterPath out;
    out.setFillRule(path.fillRule());
    out.addPolygon(clipPolygon(path.toFillPolygon(), near));
    return out;
}

// The same for outlines: each segment is cut to the window (Liang-Barsky).
QPainterPath tamedOutline(const QPainterPath &path, const QRect &target, double penWidth)
{
    const QRectF wide = QRectF(target).adjusted(-4096, -4096, 4096, 4096);
    if (wide.contains(path.controlPointRect()))
        return path;
    const double m = 64 + std::min(penWidth, 1e6);
    const QRectF w = QRectF(target).adjusted(-m, -m, m, m);
    QPainterPath out;
    for (const QPolygonF &poly : path.toSubpathPolygons()) {
        bool open = false;
        for (qsizetype i = 1; i < poly.size(); ++i) {
            QPointF from = poly[i - 1], to = poly[i];
            double t0 = 0, t1 = 1;
            if (!cutToWindow(from, to, w, &t0, &t1)) {
                open = false;
                continue;
            }
            if (!open || t0 > 0)
                out.moveTo(from);
            out.lineTo(to);
            open = t1 >= 1;
        }
    }
    return out;
}

void Surface::fillTarget(DeviceContext &dc, const QPainterPath &original, bool sampleAtCorners)
{
    const DcState &st = dc.state();
    if (st.brush.isNull() || original.isEmpty())
        return;
    const QPainterPath path = tamed(original, dc.target());
    QColor colour = st.brush.color;
    if (!applyRop2(dc, colour))
        return;
    applyClip(dc);
    QPainterPath p = path;
    const Qt::FillRule rule = st.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill;
    p.setFillRule(rule);
    if (!charge(fillWork(p, dc.target())))
        return;
    Brush b = st.brush;
    b.color = colour;
    const bool hatchBackground = st.brush.style == BS_HATCHED && st.bkMode == OPAQUE;
    if (sampleAtCorners) {
        // The painter takes pixels by their centres; GDI's own rule is worked out here.
        const QRegion pixels = figurePixels(p.toSubpathPolygons(), rule, dc.effectiveClip().boundingRect());
        if (pixels.isEmpty())
            return;
        painter_.setClipRegion(dc.effectiveClip() & pixels);
        if (hatchBackground)
            painter_.fillRect(pixels.boundingRect(), st.bkColor);
        painter_.fillRect(pixels.boundingRect(), makeBrush(dc, b));
    } else {
        if (hatchBackground)
            painter_.fillPath(p, st.bkColor);
        painter_.fillPath(p, makeBrush(dc, b));
    }
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Surface::fillPixels(DeviceContext &dc, const QRegion &pixels)
{
    const DcState &st = dc.state();
    if (st.brush.isNull() || pixels.isEmpty())
        return;
    QColor colour = st.brush.color;
    if (!applyRop2(dc, colour))
        return;
    applyClip(dc);
    const QRegion inside = dc.effectiveClip() & pixels;
    const QRect bounds = inside.boundingRect();
    if (!charge(CallWork + static_cast<double>(bounds.width()) * bounds.height()))
        return;
    Brush b = st.brush;
    b.color = colour;
    painter_.setClipRegion(inside);
    if (st.brush.style == BS_HATCHED && st.bkMode == OPAQUE)
        painter_.fillRect(bounds, st.bkColor);
    painter_.fillRect(bounds, makeBrush(dc, b));
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Wide outlines are filled as polygons, which take the pixels whose centres
// are inside: an odd width moves by half a pixel to be centred on the pixels
// of its points.
double centreOffset(int penWidth) { return penWidth % 2 == 1 ? 0.5 : 0; }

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
    if (!applyRop2(dc, colour))
        return;
    applyClip(dc);

    // Pens are whole pixels wide; an odd width is centred on the pixel of its
    // point: w covers c - (w-1)/2 .. c + (w-1)/2.
    const int width = penPixels(dc);
    const std::vector<double> dashes = penDashes(dc, width);
    if (width == 1) {
        strokeHairline(dc, original, colour, dashes);
        return;
    }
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
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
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

    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Black and white have become the colour already; codes GDI does not know draw as a copy.
    const int rop2 = st.rop2 > R2_BLACK && st.rop2 < R2_WHITE ? st.rop2 : R2_COPYPEN;
    const HairlineInk ink{colour.rgb(), st.bkColor.rgb(), st.bkMode == OPAQUE, rop2};
    if (wide_)
        plotHairlines<QRgb>(image_.bits(), image_.bytesPerLine(), clip, eachSegment, dashes, ink);
    else
        plotHairlines<std::array<uint8_t, 3>>(image_.bits(), image_.bytesPerLine(), clip, eachSegment, dashes, ink);
}

void Surface::draw(DeviceContext &dc, const QPainterPath &logical, bool fill, bool stroke)
{
    const QPainterPath p = dc.logicalToTarget().map(logical);
    if (pathOpen_) {
        path_.addPath(p);
        return;
    }
    if (fill)
        fillTarget(dc, p, true);
    if (stroke)
        strokeTarget(dc, p);
}

void Surface::moveTo(DeviceContext &dc, QPointF p)
{
    dc.state().position = p;
    if (pathOpen_)
        path_.moveTo(dc.logicalToTarget().map(p));
}

void Surface::lineTo(DeviceContext &dc, QPointF p)
{
    const QTransform t = dc.logicalToTarget();
    if (pathOpen_) {
        if (path_.elementCount() == 0)
            path_.moveTo(t.map(dc.state().position));
        path_.lineTo(t.map(p));
    } else {
        QPainterPath line(t.map(dc.state().position));
        line.lineTo(t.map(p));
        strokeTarget(dc, line);
    }
    dc.state().position = p;
}

void Surface::polyline(DeviceContext &dc, const QPolygonF &points)
{
    if (points.size() < 2)
        return;
    QPainterPath p;
    p.addPolygon(points);
    draw(dc, p, false, true);
}

void Surface::polylineTo(DeviceContext &dc, const QPolygonF &points)
{
    if (points.isEmpty())
        return;
    if (pathOpen_) {
        for (const QPointF &pt : points)
            lineTo(dc, pt);
        return;
    }
    QPainterPath p(dc.state().position);
    for (const QPointF &pt : points)
        p.lineTo(pt);
    draw(dc, p, false, true);
    dc.state().position = points.back();
}

void Surface::polyBezier(DeviceContext &dc, const QPolygonF &points)
{
    if (points.size() < 4)
        return;
    QPainterPath p(points[0]);
    for (qsizetype i = 1; i + 2 < points.size(); i += 3)
        p.cubicTo(points[i], points[i + 1], points[i + 2]);
    draw(dc, p, false, true);
}

void Surface::polyBezierTo(DeviceContext &dc, const QPolygonF &points)
{
    if (points.size() < 3)
        return;
    const QTransform t = dc.logicalToTarget();
    QPainterPath p(dc.state().position);
    qsizetype i = 0;
    for (; i + 2 < points.size(); i += 3)
        p.cubicTo(points[i], points[i + 1], points[i + 2]);
    dc.state().position = points[i - 1];
    if (pathOpen_) {
        if (path_.elementCount() == 0)
            path_.moveTo(t.map(p.elementAt(0)));
        path_.connectPath(t.map(p));
        return;
    }
    strokeTarget(dc, t.map(p));
}

void Surface::polygon(DeviceContext &dc, const QPolygonF &points)
{
    if (points.size() < 2)
        return;
    QPainterPath p;
    p.addPolygon(points);
    p.closeSubpath();
    draw(dc, p, true, true);
}

void Surface::polyPolygon(DeviceContext &dc, const std::vector<QPolygonF> &polygons)
{
    QPainterPath p;
    for (const QPolygonF &poly : polygons) {
        if (poly.size() < 2)
            continue;
        p.addPolygon(poly);
        p.closeSubpath();
    }
    draw(dc, p, true, true);
}

void Surface::polyPolyline(DeviceContext &dc, const std::vector<QPolygonF> &polylines)
{
    QPainterPath p;
    for (const QPolygonF &poly : polylines)
        if (poly.size() >= 2)
            p.addPolygon(poly);
    draw(dc, p, false, true);
}

void Surface::boxShape(DeviceContext &dc, const QRectF &box, const BoxShape &shape, bool fill, int grow)
{
    const QTransform t = dc.logicalToTarget();
    if (pathOpen_ || rotatedOrSheared(t)) {
        draw(dc, shape(box.normalized(), QTransform()), fill, true);
        return;
    }
    // The fill covers the box's pixels less its right and bottom edges; the
    // outline runs through the centres of the first and last of those pixels.
    QRectF pixels = t.mapRect(box.normalized());
    pixels.adjust(0, 0, grow, grow);
    pixels.setWidth(std::max(pixels.width(), 0.0));
    pixels.setHeight(std::max(pixels.height(), 0.0));
    const int pen = penPixels(dc);
    if ((dc.state().pen.style & PS_STYLE_MASK) == PS_INSIDEFRAME && pen > 1) {
        // The figure shrinks so that the whole pen keeps within the box.
        pixels.adjust(pen / 2, pen / 2, -((pen - 1) / 2), -((pen - 1) / 2));
        pixels.setWidth(std::max(pixels.width(), 0.0));
        pixels.setHeight(std::max(pixels.height(), 0.0));
    }
    if (fill)
        fillTarget(dc, shape(pixels, t));
    const double inset = pen > 1 ? centreOffset(pen) : 0;
    QRectF outline = pixels.adjusted(inset, inset, inset - 1, inset - 1);
    outline.setWidth(std::max(outline.width(), 0.0));
    outline.setHeight(std::max(outline.height(), 0.0));
    if (pen == 1 && outline.width() == 0 && outline.height() == 0) {
        // A box too small to have an inside: its border is its one pixel.
        QPainterPath dot(outline.topLeft());
        dot.lineTo(outline.topLeft() + QPointF(1, 0));
        strokeTarget(dc, dot, true);
        return;
    }
    strokeTarget(dc, shape(outline, t), true);
}

void Surface::rectangle(DeviceContext &dc, const QRectF &box, bool inclusive)
{
    // Without a pen a rectangle is a pixel narrower and lower than with one.
    const bool pen = !dc.state().pen.isNull();
    boxShape(
        dc, box,
        [](const QRectF &r, const QTransform &) {
            QPainterPath p;
            p.addRect(r);
            return p;
        },
        true, (inclusive ? 1 : 0) - (pen ? 0 : 1));
}

namespace {

// The upper right quarter of the outline GDI draws for an ellipse filling a
// w x h pixel box (w, h >= 3), as offsets from its centre in half pixels:
// from the side up to the top, each step to the neighbour (up, left or
// diagonal) nearest the curve, measured by the ellipse's equation, until the
// middle column. Ties go diagonal, then up.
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
    return out;
}

// The closed outline of four such quarters around the corners of `box`
// (pixels): a w x h ellipse, or one w x h corner of a round rectangle.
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

} // namespace

bool Surface::pixelBox(const DeviceContext &dc, const QRectF &box, QRect *pixels) const
{
    const QTransform t = dc.logicalToTarget();
    if (pathOpen_ || rotatedOrSheared(t) || penPixels(dc) > 1)
        return false;
    const QRectF r = t.mapRect(box.normalized());
    // Far outside the raster the general way cuts the figure down first.
    if (!QRectF(dc.target()).adjusted(-4096, -4096, 4096, 4096).contains(r))
        return false;
    const auto whole = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
    *pixels = QRect(QPoint(whole(r.left()), whole(r.top())), QPoint(whole(r.right()) - 1, whole(r.bottom()) - 1));
    return true;
}

void Surface::pixelFigure(DeviceContext &dc, const std::vector<QPoint> &loop)
{
    if (loop.empty() || !charge(CallWork + static_cast<double>(loop.size())))
        return;
    // Every pixel of the outline, edges between corners included, row by row.
    int top = loop.front().y(), bottom = top;
    for (const QPoint &p : loop) {
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    std::vector<std::pair<int, int>> spans(static_cast<size_t>(bottom - top + 1), {INT_MAX, INT_MIN});
    const auto take = [&](int x, int y) {
        auto &s = spans[static_cast<size_t>(y - top)];
        s = {std::min(s.first, x), std::max(s.second, x)};
    };
    for (size_t i = 0; i < loop.size(); ++i) {
        const QPoint a = loop[i], b = loop[(i + 1) % loop.size()];
        take(a.x(), a.y());
        if (a.x() == b.x()) // the only long edges run straight
            for (int y = std::min(a.y(), b.y()) + 1; y < std::max(a.y(), b.y()); ++y)
                take(a.x(), y);
    }
    std::vector<QRect> rows;
    rows.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].first <= spans[i].second)
            rows.emplace_back(spans[i].first, top + static_cast<int>(i), spans[i].second - spans[i].first + 1, 1);
    QRegion inside;
    inside.setRects(rows.data(), static_cast<int>(rows.size()));
    fillPixels(dc, inside);
    QPainterPath outline;
    outline.moveTo(loop.front());
    for (size_t i = 1; i < loop.size(); ++i)
        outline.lineTo(loop[i]);
    outline.closeSubpath();
    strokeTarget(dc, outline, true);
}

void Surface::roundRect(DeviceContext &dc, const QRectF &box, QSizeF corner, bool inclusive)
{
    QRect pixels;
    if (pixelBox(dc, box, &pixels)) {
        // The corners are quarters of an ellipse the corner's size; GDI draws
        // a rectangle when that ellipse is too small to have an inside.
        const QTransform t = dc.logicalToTarget();
        const int w = std::min(static_cast<int>(std::lround(std::fabs(corner.width() * t.m11()))), pixels.width());
        const int h = std::min(static_cast<int>(std::lround(std::fabs(corner.height() * t.m22()))), pixels.height());
        if (w < 3 || h < 3 || pixels.width() < 3 || pixels.height() < 3) {
            rectangle(dc, box, inclusive);
            return;
        }
        pixelFigure(dc, cornerLoop(pixels, w, h));
        return;
    }
    boxShape(
        dc, box,
        [corner](const QRectF &r, const QTransform &toSpace) {
            QPainterPath p;
            const double rx = std::min(std::fabs(corner.width() * toSpace.m11()) / 2, r.width() / 2);
            const double ry = std::min(std::fabs(corner.height() * toSpace.m22()) / 2, r.height() / 2);
            p.addRoundedRect(r, rx, ry);
            return p;
        },
        true);
}

void Surface::ellipse(DeviceContext &dc, const QRectF &box, bool inclusive)
{
    QRect pixels;
    if (pixelBox(dc, box, &pixels)) {
        // Too small to round: GDI draws the box.
        if (pixels.width() < 3 || pixels.height() < 3) {
            rectangle(dc, box, inclusive);
            return;
        }
        pixelFigure(dc, cornerLoop(pixels, pixels.width(), pixels.height()));
        return;
    }
    boxShape(
        dc, box,
        [](const QRectF &r, const QTransform &) {
            QPainterPath p;
            p.addEllipse(r);
            return p;
        },
        true);
}

namespace {

// An elliptic arc within `r` from the ray towards `start` to the ray towards
// `end`, all in one coordinate space; ArcTo begins with a line from `from`.
QPainterPath arcPath(const QRectF &r, QPointF start, QPointF end, ArcKind kind, bool clockwise, QPointF from,
                     QPointF *endPoint)
{
    const QPointF c = r.center();
    const double rx = r.width() / 2, ry = r.height() / 2;
    QPainterPath p;
    if (rx <= 0 || ry <= 0)
        return p;
    auto angleOf = [&](QPointF q) {
        return std::atan2(-(q.y() - c.y()) / ry, (q.x() - c.x()) / rx) * 180 / std::numbers::pi;
    };
    const double a0 = angleOf(start);
    double sweep = angleOf(end) - a0;
    if (clockwise) {
        while (sweep >= 0)
            sweep -= 360;
    } else {
        while (sweep <= 0)
            sweep += 360;
    }
    const double rad0 = a0 * std::numbers::pi / 180, rad1 = (a0 + sweep) * std::numbers::pi / 180;
    const QPointF first(c.x() + rx * std::cos(rad0), c.y() - ry * std::sin(rad0));
    if (endPoint)
        *endPoint = QPointF(c.x() + rx * std::cos(rad1), c.y() - ry * std::sin(rad1));
    switch (kind) {
    case ArcKind::Arc:
    case ArcKind::Chord: p.moveTo(first); break;
    case ArcKind::ArcTo:
        p.moveTo(from);
        p.lineTo(first);
        break;
    case ArcKind::Pie:
        p.moveTo(c);
        p.lineTo(first);
        break;
    }
    p.arcTo(r, a0, sweep);
    if (kind == ArcKind::Chord || kind == ArcKind::Pie)
        p.closeSubpath();
    return p;
}

bool mirrored(const QTransform &t) { return t.m11() * t.m22() - t.m12() * t.m21() < 0; }

} // namespace

namespace {

// The outline pixels of a w x h ellipse `box` from the ray towards `start`
// round to the ray towards `end` (device pixels), in outline order. The rays
// leave the box's middle (its right and lower middle pixel when even) and
// each pixel is seen from the middle of its own quarter, so both halves of an
// even box are alike; a pixel on the first ray is in, one on the last is out.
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

} // namespace

void Surface::arc(DeviceContext &dc, const QRectF &box, QPointF start, QPointF end, ArcKind kind)
{
    // The direction holds on the device, so it turns round in a space mirrored against it.
    const QTransform t = dc.logicalToTarget();
    const bool clockwise = dc.state().arcDirection == AD_CLOCKWISE;
    if (kind == ArcKind::ArcTo) {
        QPointF last;
        const QPainterPath p =
            arcPath(box.normalized(), start, end, kind, clockwise != mirrored(t), dc.state().position, &last);
        if (p.isEmpty())
            return;
        const QPainterPath mapped = t.map(p);
        if (pathOpen_) {
            if (path_.elementCount() == 0)
                path_.moveTo(mapped.elementAt(0));
            path_.connectPath(mapped);
        } else {
            strokeTarget(dc, mapped);
        }
        dc.state().position = last;
        return;
    }
    const bool closed = kind == ArcKind::Chord || kind == ArcKind::Pie;
    QRect pixels;
    if (kind == ArcKind::Arc && pixelBox(dc, box, &pixels)) {
        if (pixels.width() < 3 || pixels.height() < 3)
            return; // GDI draws nothing so small
        const std::vector<QPoint> run =
            arcPixels(pixels, cornerLoop(pixels, pixels.width(), pixels.height()), t.map(start), t.map(end), clockwise);
        if (run.empty())
            return;
        QPainterPath p(run.front());
        for (size_t i = 1; i < run.size(); ++i)
            p.lineTo(run[i]);
        if (run.size() == 1)
            p.lineTo(run.front() + QPoint(1, 0));
        strokeTarget(dc, p, true);
        return;
    }
    if (closed && pixelBox(dc, box, &pixels)) {
        if (pixels.width() < 3 || pixels.height() < 3)
            return; // GDI draws nothing so small
        // The ellipse's own outline pixels between the rays, closed by lines;
        // the fill is the polygon through those pixels.
        std::vector<QPoint> figure =
            arcPixels(pixels, cornerLoop(pixels, pixels.width(), pixels.height()), t.map(start), t.map(end), clockwise);
        if (kind == ArcKind::Pie)
            figure.emplace_back(pixels.left() + pixels.width() / 2, pixels.top() + pixels.height() / 2);
        if (figure.empty() || !charge(CallWork + static_cast<double>(figure.size())))
            return;
        QPainterPath p(figure.front());
        for (size_t i = 1; i < figure.size(); ++i)
            p.lineTo(figure[i]);
        p.closeSubpath();
        fillTarget(dc, p, true);
        strokeTarget(dc, p, true);
        return;
    }
    boxShape(
        dc, box,
        [&](const QRectF &r, const QTransform &toSpace) {
            return arcPath(r, toSpace.map(start), toSpace.map(end), kind,
                           clockwise != (mirrored(t) != mirrored(toSpace)), {}, nullptr);
        },
        closed);
}

void Surface::angleArc(DeviceContext &dc, QPointF centre, double radius, double startDeg, double sweepDeg)
{
    if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg) || !std::isfinite(radius))
        return;
    sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    const double s = startDeg * std::numbers::pi / 180, e = (startDeg + sweepDeg) * std::numbers::pi / 180;
    const QPointF first(centre.x() + radius * std::cos(s), centre.y() - radius * std::sin(s));
    QPainterPath p(dc.state().position);
    p.lineTo(first);
    p.arcTo(box, startDeg, sweepDeg);
    dc.state().position = QPointF(centre.x() + radius * std::cos(e), centre.y() - radius * std::sin(e));
    draw(dc, p, false, true);
}

void Surface::setPixel(DeviceContext &dc, QPointF p, QColor colour)
{
    if (!charge(CallWork))
        return;
    const QPointF t = dc.logicalToTarget().map(p);
    if (!(std::fabs(t.x()) < MaxStrokeExtent && std::fabs(t.y()) < MaxStrokeExtent))
        return;
    const QPoint px(static_cast<int>(std::floor(t.x() + 0.5)), static_cast<int>(std::floor(t.y() + 0.5)));
    if (!dc.effectiveClip().contains(px))
        return;
    setPixel(px.x(), px.y(),
             {static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
              static_cast<uint8_t>(colour.blue())});
}

void Surface::beginPath()
{
    path_ = QPainterPath();
    pathOpen_ = true;
}

void Surface::abortPath()
{
    path_ = QPainterPath();
    pathOpen_ = false;
}

void Surface::closeFigure()
{
    if (pathOpen_)
        path_.closeSubpath();
}

void Surface::fillPath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    fillTarget(dc, path_, true);
    path_ = QPainterPath();
}

void Surface::strokePath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    strokeTarget(dc, path_);
    path_ = QPainterPath();
}

void Surface::strokeAndFillPath(DeviceContext &dc)
{
    if (pathOpen_)
        return;
    fillTarget(dc, path_, true);
    strokeTarget(dc, path_);
    path_ = QPainterPath();
}

void Surface::selectClipPath(DeviceContext &dc, int mode)
{
    if (pathOpen_)
        return;
    const Qt::FillRule rule = dc.state().polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill;
    if (!charge(fillWork(path_, dc.target())))
        return;
    // One polygon of all figures, so that the fill rule decides about overlaps.
    path_.setFillRule(rule);
    dc.combineClip(regionFromPolygon(path_.toFillPolygon(), dc.target(), rule), mode);
    path_ = QPainterPath();
}

void Surface::fillRegion(DeviceContext &dc, const QRegion &region, const Brush &brush)
{
    if (brush.isNull() || !charge(areaWithin(region.boundingRect(), dc.target()) + region.rectCount()))
        return;
    painter_.setClipRegion(dc.effectiveClip() & region);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRect r = region.boundingRect() & dc.target();
    painter_.fillRect(r, makeBrush(dc, brush));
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
                Pixel c = pixel(x, y);
                for (uint8_t &v : c)
                    v = static_cast<uint8_t>(~v);
                setPixel(x, y, c);
            }
}

namespace {

std::atomic<bool> anyText{false};

} // namespace

bool textWasDrawn() { return anyText.load(std::memory_order_relaxed); }

namespace {

// A font for glyphs laid out at a reference size of 256 pixels, and the
// factor that scales them to `height` target pixels (and `xScale` pixels a
// logical unit across, for a font with a width).
struct GlyphFont {
    static constexpr int Reference = 256;
    QFont font;
    QFontMetricsF metrics{QFont()};
    double scale = 1;
};

GlyphFont glyphFont(const Font &f, double height, double xScale)
{
    anyText.store(true, std::memory_order_relaxed);
    GlyphFont g;
    g.font = QFont(installedFace(f.face, f.charset));
    g.font.setPixelSize(GlyphFont::Reference);
    g.font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight == 0 ? 400 : f.weight, 1, 1000)));
    g.font.setItalic(f.italic);
    g.font.setUnderline(f.underline);
    g.font.setStrikeOut(f.strikeOut);
    g.metrics = QFontMetricsF(g.font);
    g.scale = height / GlyphFont::Reference;
    if (f.height > 0) // a cell height includes the internal leading
        g.scale = height / std::max(g.metrics.ascent() + g.metrics.descent(), 1.0);
    if (f.width != 0) {
        const double wanted = std::fabs(static_cast<double>(f.width)) * xScale;
        const double natural = g.metrics.averageCharWidth() * g.scale;
        if (natural > 0) {
            g.font.setStretch(std::clamp(static_cast<int>(std::lround(wanted / natural * 100)), 1, 4000));
            g.metrics = QFontMetricsF(g.font);
        }
    }
    return g;
}

// Positions of each character along the baseline and above it, in reference
// units, from the advances given (logical units); the run's width.
double glyphPositions(const QString &string, const std::vector<double> &dx, const std::vector<double> &dy, double xUnit,
                      double yUnit, std::vector<double> &positions, std::vector<double> &lifts)
{
    double x = 0, y = 0;
    for (qsizetype i = 0, glyph = 0; i < string.size(); ++i) {
        positions.push_back(x);
        lifts.push_back(y);
        if (string[i].isHighSurrogate() && i + 1 < string.size())
            ++i;
        if (static_cast<size_t>(glyph) < dx.size())
            x += dx[static_cast<size_t>(glyph)] * xUnit;
        if (static_cast<size_t>(glyph) < dy.size())
            y += dy[static_cast<size_t>(glyph)] * yUnit;
        ++glyph;
    }
    return x;
}

// Where the run starts relative to the reference point, by the text alignment.
QPointF alignedStart(uint32_t textAlign, double width, const QFontMetricsF &metrics)
{
    double x0 = 0;
    switch (textAlign & TA_HORIZONTAL_MASK) {
    case TA_CENTER: x0 = -width / 2; break;
    case TA_RIGHT: x0 = -width; break;
    default: break;
    }
    double y0 = metrics.ascent();
    switch (textAlign & TA_VERTICAL_MASK) {
    case TA_BASELINE: y0 = 0; break;
    case TA_BOTTOM: y0 = -metrics.descent(); break;
    default: break;
    }
    return {x0, y0};
}

} // namespace

bool Surface::opaqueBox(DeviceContext &dc, const QRectF &rect)
{
    QPainterPath box;
    box.addRect(rect.normalized());
    const QPainterPath mapped = dc.logicalToTarget().map(box);
    if (!charge(fillWork(mapped, dc.target())))
        return false;
    painter_.fillPath(mapped, dc.state().bkColor);
    return true;
}

void Surface::text(DeviceContext &dc, QPointF reference, const QString &string, const std::vector<double> &dx,
                   uint32_t options, std::optional<QRectF> rect, const std::vector<double> &dy)
{
    DcState &st = dc.state();
    const QTransform t = dc.logicalToTarget();
    if (options & ETO_NO_RECT) // no opaque and no clipping rectangle, whatever the other options say
        rect.reset();
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    applyClip(dc);
    if ((options & ETO_OPAQUE) && rect && !opaqueBox(dc, *rect))
        return;
    // Glyphs need the font database, which lives in the GUI application.
    if (string.isEmpty() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;

    const double xScale = std::hypot(t.m11(), t.m12());
    const double yScale = std::hypot(t.m21(), t.m22());
    const Font &f = st.font;
    const double height = (f.height == 0 ? 12.0 : std::fabs(static_cast<double>(f.height))) * yScale;
    if (!std::isfinite(height) || height < 0.5
        || height > 4.0 * std::max(dc.target().width(), dc.target().height()) + 64)
        return;
    const GlyphFont g = glyphFont(f, height, xScale);

    double angle = -f.escapement / 10.0;
    if (rotatedOrSheared(t))
        angle += std::atan2(t.m12(), t.m11()) * 180 / std::numbers::pi;

    std::vector<double> positions, lifts;
    // Vertical advances point up the font, whichever way the mapping turns y.
    const double width = dx.empty()
                             ? g.metrics.horizontalAdvance(string)
                             : glyphPositions(string, dx, dy, xScale / g.scale, -yScale / g.scale, positions, lifts);
    const QPointF start = alignedStart(st.textAlign, width, g.metrics);

    if ((options & ETO_CLIPPED) && rect) {
        QPainterPath box;
        box.addRect(rect->normalized());
        painter_.setClipRegion(dc.effectiveClip() & regionFromPolygon(t.map(box).toFillPolygon(), dc.target()));
    }
    const QPointF origin = t.map(reference);
    if (!(std::fabs(origin.x()) < MaxStrokeExtent && std::fabs(origin.y()) < MaxStrokeExtent))
        return;
    const double targetArea = double(dc.target().width()) * dc.target().height();
    if (!charge(double(string.size()) * (GlyphWork + std::min(height * height, targetArea))))
        return;
    QTransform glyphs;
    glyphs.translate(origin.x(), origin.y());
    glyphs.rotate(angle);
    glyphs.scale(g.scale, g.scale);
    painter_.save();
    painter_.setTransform(glyphs);
    if (st.bkMode == OPAQUE)
        painter_.fillRect(
            QRectF(start.x(), start.y() - g.metrics.ascent(), width, g.metrics.ascent() + g.metrics.descent()),
            st.bkColor);
    painter_.setFont(g.font);
    painter_.setPen(st.textColor);
    painter_.setRenderHint(QPainter::Antialiasing, true); // glyphs drawn as outlines stay smooth too
    if (positions.empty()) {
        painter_.drawText(start, string);
    } else {
        for (qsizetype i = 0, n = 0; i < string.size(); ++i, ++n) {
            const qsizetype len = string[i].isHighSurrogate() && i + 1 < string.size() ? 2 : 1;
            painter_.drawText(start + QPointF(positions[static_cast<size_t>(n)], lifts[static_cast<size_t>(n)]),
                              string.mid(i, len));
            i += len - 1;
        }
    }
    painter_.restore();
    if (st.textAlign & TA_UPDATECP)
        st.position.rx() += xScale > 0 ? width * g.scale / xScale : 0;
}

namespace {

// Whether a ternary raster operation reads the source.
bool ropUsesSource(uint8_t rop3) { return (((rop3 >> 2) ^ rop3) & 0x33) != 0; }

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

} // namespace

void Surface::blit(DeviceContext &dc, const QRectF &dest, const BlitSource &source, uint32_t rop)
{
    const uint8_t rop3 = static_cast<uint8_t>(rop >> 16);
    const bool usesSource = ropUsesSource(rop3);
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
    applyClip(dc);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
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
    const QTransform t = dc.logicalToTarget();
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
    if (!(std::isfinite(a.x()) && std::isfinite(a.y()) && std::isfinite(b.x()) && std::isfinite(b.y())))
        return;
    const double left = std::max(std::min(a.x(), b.x()), -1e9), right = std::min(std::max(a.x(), b.x()), 1e9);
    const double top = std::max(std::min(a.y(), b.y()), -1e9), bottom = std::min(std::max(a.y(), b.y()), 1e9);
    const QRect pixels(QPoint(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top))),
                       QPoint(static_cast<int>(std::lround(right)) - 1, static_cast<int>(std::lround(bottom)) - 1));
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

    const DcState &st = dc.state();
    QImage pattern;
    const QColor solid = st.brush.isNull() ? QColor(Qt::black) : st.brush.color;
    if (!st.brush.isNull() && !st.brush.pattern.isNull() && st.brush.style != BS_SOLID && st.brush.style != BS_HATCHED)
        pattern = makeBrush(dc, st.brush).textureImage().convertToFormat(QImage::Format_RGB32);
    if (!st.brush.isNull() && st.brush.style == BS_HATCHED) {
        // The hatch lines on the background colour; in the transparent mode
        // the pixels between them are left as they are.
        pattern = QImage(8, 8, QImage::Format_ARGB32);
        pattern.fill(st.bkMode == OPAQUE ? st.bkColor.rgb() : qRgba(0, 0, 0, 0));
        QBrush lines = makeBrush(dc, st.brush);
        lines.setTransform(QTransform());
        QPainter hatch(&pattern);
        hatch.fillRect(pattern.rect(), lines);
    }
    const bool gaps = st.brush.style == BS_HATCHED && st.bkMode != OPAQUE;
    const auto patternAt = [&](int x, int y) {
        const int px = ((x - dc.target().left()) % pattern.width() + pattern.width()) % pattern.width();
        const int py = ((y - dc.target().top()) % pattern.height() + pattern.height()) % pattern.height();
        return pattern.pixel(px, py);
    };
    // The brush's pixel at a destination pixel.
    const auto brushAt = [&](int x, int y) -> std::array<uint8_t, 3> {
        if (pattern.isNull())
            return {static_cast<uint8_t>(solid.red()), static_cast<uint8_t>(solid.green()),
                    static_cast<uint8_t>(solid.blue())};
        const QRgb c = patternAt(x, y);
        return {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c))};
    };

    for (const QRect &r : area) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const uint8_t *srow = img ? img->row(rows[static_cast<size_t>(y - span.top())]) : nullptr;
            if (rop3 == Rop3SourceCopy && wide_) { // plain copies, the most common blit, straight to 32-bit pixels
                auto *d = reinterpret_cast<QRgb *>(image_.scanLine(y));
                for (int x = r.left(); x <= r.right(); ++x) {
                    const uint8_t *sp = srow + static_cast<size_t>(cols[static_cast<size_t>(x - span.left())]) * 3;
                    d[x] = qRgb(sp[0], sp[1], sp[2]);
                }
                continue;
            }
            for (int x = r.left(); x <= r.right(); ++x) {
                if (gaps && qAlpha(patternAt(x, y)) == 0)
                    continue;
                const std::array<uint8_t, 3> p = brushAt(x, y);
                const uint8_t *s =
                    srow ? srow + static_cast<size_t>(cols[static_cast<size_t>(x - span.left())]) * 3 : p.data();
                if (rop3 == Rop3SourceCopy) {
                    setPixel(x, y, {s[0], s[1], s[2]});
                } else if (rop3 == Rop3PatternCopy) {
                    setPixel(x, y, p);
                } else {
                    Pixel d = pixel(x, y);
                    for (size_t c = 0; c < 3; ++c)
                        d[c] = applyRop3(rop3, p[c], s[c], d[c]);
                    setPixel(x, y, d);
                }
            }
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
    applyClip(dc);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.save();
    painter_.setOpacity(std::clamp(constantAlpha, 0, 255) / 255.0);
    painter_.setTransform(dc.logicalToTarget());
    painter_.drawImage(dest, source, sourceRect);
    painter_.restore();
}

void Surface::gradientRect(DeviceContext &dc, const QRectF &rect, QColor a, QColor b, bool vertical)
{
    if (!charge(areaWithin(rect, dc.target())))
        return;
    applyClip(dc);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QLinearGradient g(rect.topLeft(), vertical ? rect.bottomLeft() : rect.topRight());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    painter_.fillRect(rect, g);
}

void Surface::gradientTriangle(DeviceContext &dc, const QPointF p[3], const QColor c[3])
{
    // Barycentric shading over the pixel centres inside the triangle.
    const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
    if (!std::isfinite(area) || std::fabs(area) < 1e-9)
        return;
    const QRectF bounds = QPolygonF({p[0], p[1], p[2]}).boundingRect();
    if (!(std::fabs(bounds.left()) < MaxStrokeExtent && std::fabs(bounds.right()) < MaxStrokeExtent
          && std::fabs(bounds.top()) < MaxStrokeExtent && std::fabs(bounds.bottom()) < MaxStrokeExtent))
        return;
    if (!charge(areaWithin(bounds, dc.target()) * ShadedPixelWork))
        return;
    // Each weight is linear along a row: w = a + b * x. The pixels whose
    // centres make all three non-negative form one span per row.
    const double b0 = -(p[2].y() - p[1].y()) / area, b1 = -(p[0].y() - p[2].y()) / area;
    const QRegion within = dc.effectiveClip() & bounds.toAlignedRect();
    int ch[3][3];
    for (int k = 0; k < 3; ++k) {
        ch[k][0] = c[k].red();
        ch[k][1] = c[k].green();
        ch[k][2] = c[k].blue();
    }
    for (const QRect &r : within) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const double py = y + 0.5;
            const double a0 = (p[1].x() * (p[2].y() - py) - p[2].x() * (p[1].y() - py)) / area;
            const double a1 = (p[2].x() * (p[0].y() - py) - p[0].x() * (p[2].y() - py)) / area;
            double lo = r.left() + 0.5, hi = r.right() + 0.5;
            const double as[3] = {a0, a1, 1 - a0 - a1}, bs[3] = {b0, b1, -b0 - b1};
            for (int k = 0; k < 3; ++k) {
                if (bs[k] > 0)
                    lo = std::max(lo, -as[k] / bs[k]);
                else if (bs[k] < 0)
                    hi = std::min(hi, -as[k] / bs[k]);
                else if (as[k] < 0)
                    hi = lo - 1;
            }
            if (!(lo <= hi))
                continue;
            QRgb *wide = wide_ ? reinterpret_cast<QRgb *>(image_.scanLine(y)) : nullptr;
            const int first = std::max(r.left(), static_cast<int>(std::ceil(lo - 0.5)));
            const int last = std::min(r.right(), static_cast<int>(std::floor(hi - 0.5)));
            for (int x = first; x <= last; ++x) {
                const double px = x + 0.5;
                const double w0 = a0 + b0 * px, w1 = a1 + b1 * px, w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                Pixel out;
                for (size_t k = 0; k < 3; ++k) // weights and channels are never negative
                    out[k] = static_cast<uint8_t>(
                        std::min(static_cast<int>(w0 * ch[0][k] + w1 * ch[1][k] + w2 * ch[2][k] + 0.5), 255));
                if (wide)
                    wide[x] = qRgb(out[0], out[1], out[2]);
                else
                    setPixel(x, y, out);
            }
        }
    }
}

} // namespace imaging::metafile
