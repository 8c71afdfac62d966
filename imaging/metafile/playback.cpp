#include "playback.h"

#include "symbol_faces.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace imaging::metafile {

QString decodeAnsi(const uint8_t *bytes, size_t length, uint8_t charset)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(length));
    if (charset == SYMBOL_CHARSET)
        return symbolCodesToUnicode(QString::fromLatin1(data), SymbolFace::Symbol);
    const char *codec = "windows-1252";
    switch (charset) {
    case 128: codec = "Shift_JIS"; break;
    case 129: codec = "windows-949"; break;
    case 134: codec = "GBK"; break;
    case 136: codec = "Big5"; break;
    case 161: codec = "windows-1253"; break;
    case 162: codec = "windows-1254"; break;
    case 177: codec = "windows-1255"; break;
    case 178: codec = "windows-1256"; break;
    case 186: codec = "windows-1257"; break;
    case 204: codec = "windows-1251"; break;
    case 238: codec = "windows-1250"; break;
    default: break;
    }
    QStringDecoder decoder(codec);
    if (!decoder.isValid())
        return QString::fromLatin1(data);
    return decoder.decode(data);
}

QString decodeAnsi(const uint8_t *bytes, size_t length, const Font &font)
{
    const SymbolFace face = symbolFaceOf(font.face, font.charset);
    if (face == SymbolFace::None)
        return decodeAnsi(bytes, length, font.charset);
    // A symbol font's bytes are its own codes, whatever its character set says.
    const QByteArray data(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(length));
    return symbolCodesToUnicode(QString::fromLatin1(data), face);
}

QString fontText(const QString &text, const Font &font)
{
    return symbolCodesToUnicode(text, symbolFaceOf(font.face, font.charset));
}

QTransform frameToTarget(const QRectF &frame, const Rect &rect)
{
    auto axis = [](double from, double to, int pixels) {
        const double span = to - from;
        if (span == 0 || !std::isfinite(span))
            return 1.0;
        return pixels / span;
    };
    const double sx = axis(frame.left(), frame.right(), rect.width());
    const double sy = axis(frame.top(), frame.bottom(), rect.height());
    return QTransform(sx, 0, 0, sy, rect.left - frame.left() * sx, rect.top - frame.top() * sy);
}

QRect drawableArea(const Raster &raster, const Rect &rect)
{
    return QRect(rect.left, rect.top, rect.width(), rect.height()) & QRect(0, 0, raster.width(), raster.height());
}

uint64_t maxRecordPixels(const Raster &raster)
{
    const uint64_t area = uint64_t{static_cast<uint32_t>(raster.width())} * static_cast<uint32_t>(raster.height());
    return std::max<uint64_t>(area * 4, uint64_t{1} << 22);
}

QImage patternImage(const std::optional<Image> &image)
{
    if (!image || image->width() <= 0 || image->height() <= 0
        || uint64_t{static_cast<uint32_t>(image->width())} * static_cast<uint32_t>(image->height()) > MaxPatternPixels)
        return {};
    return QImage(image->row(0), image->width(), image->height(), static_cast<qsizetype>(image->stride()),
                  QImage::Format_RGB888)
        .copy();
}

Pen penWithWidth(uint32_t style, int width, QColor colour)
{
    // End caps and joins belong to pens of the extended record: GDI draws
    // these round whatever the style's upper bits say.
    Pen pen;
    pen.style = style & PS_STYLE_MASK;
    pen.width = width;
    pen.cosmetic = width == 0;
    pen.color = colour;
    const uint32_t kind = style & PS_STYLE_MASK;
    if (width > 1 && kind >= PS_DASH && kind <= PS_DASHDOTDOT)
        pen.style &= ~PS_STYLE_MASK;
    return pen;
}

Brush plainBrush(uint32_t style, QColor colour, uint32_t hatch)
{
    Brush b;
    b.style = style;
    b.color = colour;
    b.hatch = hatch;
    if (b.style != BS_SOLID && b.style != BS_NULL && b.style != BS_HATCHED)
        b.style = BS_SOLID;
    return b;
}

void offsetClip(DcState &state, const QTransform &toTarget, QPointF offset)
{
    if (!state.clip)
        return;
    const QPointF d = toTarget.map(offset) - toTarget.map(QPointF(0, 0));
    if (std::fabs(d.x()) < 1e7 && std::fabs(d.y()) < 1e7)
        state.clip = state.clip->translated(static_cast<int>(std::lround(d.x())), static_cast<int>(std::lround(d.y())));
}

} // namespace imaging::metafile
