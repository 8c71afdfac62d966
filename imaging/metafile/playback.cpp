#include "playback.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace imaging::metafile {

QString decodeAnsi(const uint8_t *bytes, size_t length, uint8_t charset)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(length));
    if (charset == SYMBOL_CHARSET)
        return symbolToUnicode(QString::fromLatin1(data));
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

QString symbolToUnicode(const QString &text)
{
    // The standard Symbol encoding, codes 0x20 to 0xFF.
    static const char16_t Symbol[224] = {
        0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220D, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
        0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
        0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
        0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,
        0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0xF8E5, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5,
        0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
        0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0x007F, 0x0080, 0x0081,
        0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
        0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D,
        0x009E, 0x009F, 0xFFFD, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
        0x2190, 0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260,
        0x2261, 0x2248, 0x2026, 0xF8E6, 0xF8E7, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
        0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F,
        0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x22C4, 0x2329, 0xF8E8, 0xF8E9,
        0xF8EA, 0x2211, 0xF8EB, 0xF8EC, 0xF8ED, 0xF8EE, 0xF8EF, 0xF8F0, 0xF8F1, 0xF8F2, 0xF8F3, 0xF8F4, 0xF8FF, 0x232A,
        0x222B, 0x2320, 0xF8F5, 0x2321, 0xF8F6, 0xF8F7, 0xF8F8, 0xF8F9, 0xF8FA, 0xF8FB, 0xF8FC, 0xF8FD, 0xF8FE, 0xFFFD,
    };
    QString out = text;
    for (QChar &c : out) {
        const char16_t code = c.unicode();
        const char16_t low = code >= 0xF000 && code <= 0xF0FF ? code - 0xF000 : code;
        if (low >= 0x20 && low <= 0xFF)
            c = QChar(Symbol[low - 0x20]);
    }
    return out;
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
