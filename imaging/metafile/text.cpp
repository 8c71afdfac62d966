#include "metafile.h"
#include "surface.h"

#include "drawing_work.h"
#include "far_shapes.h"
#include "painter_scope.h"
#include "polygon_fill.h"
#include "symbol_faces.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

// Text: faces, glyph positions and alignment, and the opaque box behind.

namespace imaging::metafile {

namespace {

// Faces that documents name, mapped to the metric-compatible faces we install.
// Symbol fonts have had their codes turned into Unicode symbols by then; a
// face with Greek and a fallback for the rest draws Symbol's, Symbola every
// character of the dingbat faces (the symbol fonts found here may know their
// glyphs only by the old codes).
QString installedFace(const QString &face, uint8_t charset)
{
    switch (symbolFaceOf(face, charset)) {
    case SymbolFace::None: break;
    case SymbolFace::Symbol: return QStringLiteral("Liberation Serif");
    default: return QStringLiteral("Symbola");
    }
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

} // namespace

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
    if (f.quality == NONANTIALIASED_QUALITY) // bi-level glyphs; every other quality is smoothed
        g.font.setStyleStrategy(QFont::NoAntialias);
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

// Advances with the DC's extra space (logical units): the character extra
// after every character, advances given or not, and for text without
// advances the justification's total shared out over its spaces (the first
// ones taking the remainder). Empty when the text runs at the font's own
// advances.
std::vector<double> spacedAdvances(const QString &string, const std::vector<double> &dx, const DcState &st,
                                   const GlyphFont &g, double xScale)
{
    const bool justify = dx.empty() && st.breakCount > 0 && st.breakExtra != 0;
    if (st.charExtra == 0 && !justify)
        return dx;
    std::vector<double> out = dx;
    if (out.empty()) {
        const double unit = xScale > 0 ? g.scale / xScale : 0;
        for (qsizetype i = 0; i < string.size(); ++i) {
            const qsizetype len = string[i].isHighSurrogate() && i + 1 < string.size() ? 2 : 1;
            out.push_back(g.metrics.horizontalAdvance(string.mid(i, len)) * unit);
            i += len - 1;
        }
    }
    int breaks = 0;
    for (qsizetype i = 0, n = 0; i < string.size() && static_cast<size_t>(n) < out.size(); ++i, ++n) {
        double &a = out[static_cast<size_t>(n)];
        a += st.charExtra;
        if (justify && string[i] == QLatin1Char(' ')) {
            const int share = st.breakExtra / st.breakCount;
            a += share + (breaks < std::abs(st.breakExtra % st.breakCount) ? (st.breakExtra < 0 ? -1 : 1) : 0);
            ++breaks;
        }
        if (string[i].isHighSurrogate() && i + 1 < string.size())
            ++i;
    }
    return out;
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
    PainterScope scope(painter_, dc.effectiveClip());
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

    // The escapement turns counter-clockwise as the mapping sees it: a
    // mapping that flips one axis (a chart's y-up one) turns it the other
    // way on the device. The glyphs themselves are never mirrored.
    // A right-to-left layout lays the string out on the unmirrored device
    // and mirrors its box, not its glyphs.
    const QTransform laid = dc.mirrored() ? t * dc.mirror() : t;
    const bool flipped = laid.m11() * laid.m22() - laid.m12() * laid.m21() < 0;
    double angle = (flipped ? 1 : -1) * f.escapement / 10.0;
    if (rotatedOrSheared(laid))
        angle += std::atan2(laid.m12(), laid.m11()) * 180 / std::numbers::pi;
    if (dc.mirrored())
        angle = -angle;

    std::vector<double> positions, lifts;
    const std::vector<double> advances = spacedAdvances(string, dx, st, g, xScale);
    // Vertical advances point up the font, whichever way the mapping turns y.
    const double width =
        advances.empty() ? g.metrics.horizontalAdvance(string)
                         : glyphPositions(string, advances, dy, xScale / g.scale, -yScale / g.scale, positions, lifts);
    QPointF start = alignedStart(st.textAlign, width, g.metrics);
    if (dc.mirrored())
        start.setX(-start.x() - width);

    if ((options & ETO_CLIPPED) && rect) {
        QPainterPath box;
        box.addRect(rect->normalized());
        scope.clipTo(dc.effectiveClip() & regionFromPolygon(t.map(box).toFillPolygon(), dc.target()));
    }
    const QPointF origin = t.map(reference);
    if (!(std::fabs(origin.x()) < MaxPointExtent && std::fabs(origin.y()) < MaxPointExtent))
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
    // Glyphs drawn as outlines follow the font's smoothing too.
    painter_.setRenderHint(QPainter::Antialiasing, f.quality != NONANTIALIASED_QUALITY);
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

} // namespace imaging::metafile
