#include "dib.h"

#include "error.h"
#include "readers.h"
#include "record_reader.h"

namespace imaging::metafile {

namespace {

const char *const Invalid = "Metafile is not valid";
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// Bytes from the start of the info header to the colour table's end.
uint64_t headerAndTableSize(const DibInfo &info)
{
    uint64_t size = info.headerSize;
    if (info.headerSize == 40 && info.compression == BI_BITFIELDS)
        size += 12;
    else if (info.headerSize == 40 && info.compression == BI_ALPHABITFIELDS)
        size += 16;
    return size + uint64_t{info.paletteEntries} * info.paletteEntrySize;
}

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
    const uint64_t tableStart = headerAndTableSize(info) - uint64_t{info.paletteEntries} * info.paletteEntrySize;
    if (tableStart > dib.infoSize)
        return std::nullopt;
    info.paletteEntries = static_cast<uint32_t>(
        std::min<uint64_t>(info.paletteEntries, (dib.infoSize - tableStart) / info.paletteEntrySize));
    if (uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.height) > maxPixels)
        return std::nullopt;
    if (info.compression != BI_RLE8 && info.compression != BI_RLE4 && info.width > 0 && info.height > 0) {
        const uint64_t rowBits = uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.bitCount);
        const uint64_t stride = (rowBits + 31) / 32 * 4;
        const uint64_t used = (rowBits + 7) / 8;
        if (stride * static_cast<uint64_t>(info.height - 1) + used > dib.bitsSize)
            return std::nullopt;
    }
    return info;
}

} // namespace

std::optional<Image> decodeEmbeddedDib(const DibBytes &dib, uint64_t maxPixels)
{
    const std::optional<DibInfo> info = checkedInfo(dib, maxPixels);
    if (!info)
        return std::nullopt;
    const uint64_t tableStart = headerAndTableSize(*info) - uint64_t{info->paletteEntries} * info->paletteEntrySize;
    if (headerAndTableSize(*info) > dib.infoSize)
        return std::nullopt;
    try {
        const MemorySource bits(dib.bits, dib.bitsSize);
        return decodeDib(*info, dib.info + tableStart, dib.infoSize - static_cast<size_t>(tableStart), bits, 0,
                         Invalid);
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
    uint64_t head = headerAndTableSize(info);
    // Deeper bitmaps may still carry a table of the colours they use, for
    // palette devices; the pixels follow it.
    constexpr size_t ColoursUsedAt = 32;
    if (info.bitCount >= 16 && info.headerSize >= 40 && size >= ColoursUsedAt + 4)
        head += uint64_t{readU32(data + ColoursUsedAt)} * 4;
    if (head > size)
        return std::nullopt;
    return DibBytes{data, static_cast<size_t>(head), data + head, size - static_cast<size_t>(head)};
}

bool dibIsTopDown(const DibBytes &dib)
{
    return dib.infoSize >= 12 && readU32(dib.info) >= 40 && static_cast<int32_t>(readU32(dib.info + 8)) < 0;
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
    const size_t stride = static_cast<size_t>(info->width) * 4;
    for (int y = 0; y < info->height; ++y) {
        const uint8_t *src = dib.bits + stride * static_cast<size_t>(info->topDown ? y : info->height - 1 - y);
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < info->width; ++x) {
            const uint8_t *p = src + 4 * static_cast<size_t>(x);
            // Channels above alpha would be invalid premultiplied data; clamp them.
            const uint8_t a = p[3];
            dst[x] = qRgba(std::min(p[2], a), std::min(p[1], a), std::min(p[0], a), a);
        }
    }
    return out;
}

} // namespace imaging::metafile
