#include "embedded_dib.h"

#include "dib.h"
#include "error.h"

#include <algorithm>

namespace imaging::metafile {

namespace {

const char *const Invalid = "Metafile is not valid";

// The header, or nothing when it is malformed, too large or short of pixel data.
std::optional<DibInfo> checkedInfo(const DibBytes &dib, uint64_t maxPixels)
{
    if (!dib.info || dib.infoSize < 4)
        return std::nullopt;
    DibInfo info;
    try {
        info = parseDibHeader(dib.info, dib.infoSize, Invalid);
    } catch (const Error &) {
        return std::nullopt;
    }
    // Writers often store fewer colours than the depth allows without saying so;
    // the missing ones are black.
    const uint64_t tableStart = info.tableOffset();
    if (tableStart > dib.infoSize)
        return std::nullopt;
    info.paletteEntries = static_cast<uint32_t>(
        std::min<uint64_t>(info.paletteEntries, (dib.infoSize - tableStart) / info.paletteEntrySize));
    if (uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.height) > maxPixels)
        return std::nullopt;
    if (!info.rle() && info.width > 0 && info.height > 0 && info.pixelBytes() > dib.bitsSize)
        return std::nullopt;
    return info;
}

} // namespace

std::optional<Image> decodeEmbeddedDib(const DibBytes &dib, uint64_t maxPixels)
{
    const std::optional<DibInfo> info = checkedInfo(dib, maxPixels);
    if (!info)
        return std::nullopt;
    const uint64_t tableStart = info->tableOffset();
    if (tableStart + info->paletteBytes() > dib.infoSize)
        return std::nullopt;
    try {
        return decodeDib(*info, dib.info + tableStart, dib.infoSize - static_cast<size_t>(tableStart), dib.bits,
                         dib.bitsSize, Invalid);
    } catch (const Error &) {
        return std::nullopt;
    }
}

std::optional<DibBytes> splitPackedDib(const uint8_t *data, size_t size)
{
    if (size < 4)
        return std::nullopt;
    DibInfo info;
    try {
        info = parseDibHeader(data, size, Invalid);
    } catch (const Error &) {
        return std::nullopt;
    }
    uint64_t head = info.tableOffset() + info.paletteBytes();
    // Deeper bitmaps may still carry a table of the colours they use, for
    // palette devices; the pixels follow it.
    if (info.bitCount >= 16)
        head += uint64_t{info.colorsUsed} * 4;
    if (head > size)
        return std::nullopt;
    return DibBytes{data, static_cast<size_t>(head), data + head, size - static_cast<size_t>(head)};
}

bool dibIsTopDown(const DibBytes &dib)
{
    try {
        return dib.info && parseDibHeader(dib.info, dib.infoSize, Invalid).topDown;
    } catch (const Error &) {
        return false;
    }
}

QImage decodeDibWithAlpha(const DibBytes &dib, uint64_t maxPixels)
{
    const std::optional<DibInfo> info = checkedInfo(dib, maxPixels);
    if (!info)
        return {};
    if (info->bitCount != 32 || info->compression != BI_RGB) {
        const std::optional<Image> rgb = decodeEmbeddedDib(dib, maxPixels);
        if (!rgb || rgb->width() == 0 || rgb->height() == 0)
            return {};
        return QImage(rgb->row(0), rgb->width(), rgb->height(), static_cast<qsizetype>(rgb->stride()),
                      QImage::Format_RGB888)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage out(info->width, info->height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    const DibRows rows(*info, {}, Invalid);
    std::vector<uint8_t> rgba(static_cast<size_t>(info->width) * 4);
    for (int y = 0; y < info->height; ++y) {
        rows.convert(dib.bits + info->stride() * static_cast<uint64_t>(info->topDown ? y : info->height - 1 - y),
                     rgba.data(), 4);
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < info->width; ++x) {
            const uint8_t *p = rgba.data() + 4 * static_cast<size_t>(x);
            // Channels above alpha would be invalid premultiplied data; clamp them.
            const uint8_t a = p[3];
            dst[x] = qRgba(std::min(p[0], a), std::min(p[1], a), std::min(p[2], a), a);
        }
    }
    return out;
}

} // namespace imaging::metafile
