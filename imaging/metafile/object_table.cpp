#include "object_table.h"

#include "dib.h"
#include "embedded_dib.h"
#include "error.h"
#include "playback.h"

#include <algorithm>
#include <array>

namespace imaging::metafile {

ObjectTable::ObjectTable(uint32_t limit) : limit_(std::min(limit, uint32_t{MaxSlots})) {}

bool ObjectTable::addToLowestFree(GdiObject object)
{
    // Every slot below firstFree_ is taken, so the search starts there: a
    // file that only creates objects costs the same for each.
    while (firstFree_ < slots_.size() && slots_[firstFree_])
        ++firstFree_;
    if (firstFree_ == slots_.size()) {
        if (slots_.size() >= limit_)
            return false;
        slots_.emplace_back();
    }
    slots_[firstFree_++] = std::move(object);
    return true;
}

bool ObjectTable::set(uint32_t index, GdiObject object)
{
    if (index >= limit_)
        return false;
    if (index >= slots_.size())
        slots_.resize(size_t{index} + 1);
    slots_[index] = std::move(object);
    return true;
}

const GdiObject *ObjectTable::get(uint32_t index) const
{
    if (index & StockFlag)
        return stock(index);
    if (index >= slots_.size() || !slots_[index])
        return nullptr;
    return &*slots_[index];
}

void ObjectTable::remove(uint32_t index)
{
    if (index < slots_.size()) {
        slots_[index].reset();
        firstFree_ = std::min(firstFree_, size_t{index});
    }
}

namespace {

Brush solidBrush(QColor c)
{
    Brush b;
    b.color = c;
    return b;
}

Pen solidPen(QColor c, uint32_t style = PS_SOLID)
{
    Pen p;
    p.color = c;
    p.style = style;
    return p;
}

Font stockFont(const char *face, int height, int weight = 400)
{
    Font f;
    f.face = QString::fromLatin1(face);
    f.height = height;
    f.weight = weight;
    return f;
}

std::array<GdiObject, 20> makeStockObjects()
{
    Brush nullBrush;
    nullBrush.style = BS_NULL;
    const Palette palette{std::make_shared<std::vector<QRgb>>(defaultPalette())};
    return {
        solidBrush(QColor(255, 255, 255)),  // WHITE_BRUSH
        solidBrush(QColor(192, 192, 192)),  // LTGRAY_BRUSH
        solidBrush(QColor(128, 128, 128)),  // GRAY_BRUSH
        solidBrush(QColor(64, 64, 64)),     // DKGRAY_BRUSH
        solidBrush(QColor(0, 0, 0)),        // BLACK_BRUSH
        nullBrush,                          // NULL_BRUSH
        solidPen(QColor(255, 255, 255)),    // WHITE_PEN
        solidPen(QColor(0, 0, 0)),          // BLACK_PEN
        solidPen(QColor(0, 0, 0), PS_NULL), // NULL_PEN
        OtherObject{},                      // 9 is not used
        stockFont("Courier New", 12),       // OEM_FIXED_FONT
        stockFont("Courier New", 12),       // ANSI_FIXED_FONT
        stockFont("Arial", 12),             // ANSI_VAR_FONT
        stockFont("Arial", 16, 700),        // SYSTEM_FONT
        stockFont("Arial", 16, 700),        // DEVICE_DEFAULT_FONT
        palette,                            // DEFAULT_PALETTE
        stockFont("Courier New", 16),       // SYSTEM_FIXED_FONT
        stockFont("Arial", -11),            // DEFAULT_GUI_FONT
        solidBrush(QColor(255, 255, 255)),  // DC_BRUSH
        solidPen(QColor(0, 0, 0)),          // DC_PEN
    };
}

} // namespace

const std::vector<QRgb> &defaultPalette()
{
    // The twenty static colours of the system palette.
    static const std::vector<QRgb> colours = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),   qRgb(0, 0, 128),
        qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192), qRgb(192, 220, 192), qRgb(166, 202, 240),
        qRgb(255, 251, 240), qRgb(160, 160, 164), qRgb(128, 128, 128), qRgb(255, 0, 0),     qRgb(0, 255, 0),
        qRgb(255, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255),
    };
    return colours;
}

namespace {

const char *const Invalid = "Metafile is not valid";

} // namespace

Brush paletteIndexBrush(const DibBytes &dib, const std::vector<QRgb> &palette)
{
    Brush b;
    b.style = BS_DIBPATTERNPT;
    DibInfo info;
    try {
        info = parseDibHeader(dib.info, dib.infoSize, Invalid);
    } catch (const Error &) {
        return b;
    }
    if (info.bitCount > 8) { // no colour table to look up
        b.pattern = patternImage(decodeEmbeddedDib(dib, MaxPatternPixels));
        return b;
    }
    const uint64_t tableAt = info.tableOffset();
    if (tableAt > dib.infoSize)
        return b;
    const uint32_t stored =
        static_cast<uint32_t>(std::min<uint64_t>(info.paletteEntries, (dib.infoSize - tableAt) / 2));
    // The same bitmap with a grey table whose entry v is (v, v, v): decoded,
    // each pixel's red byte is its value.
    std::vector<uint8_t> grey(dib.info, dib.info + tableAt);
    for (uint32_t v = 0; v < info.paletteEntries; ++v)
        for (uint32_t k = 0; k < info.paletteEntrySize; ++k)
            grey.push_back(k < 3 ? static_cast<uint8_t>(v) : 0);
    const std::optional<Image> values =
        decodeEmbeddedDib(DibBytes{grey.data(), grey.size(), dib.bits, dib.bitsSize}, MaxPatternPixels);
    if (!values || values->width() <= 0 || values->height() <= 0)
        return b;
    b.paletteValues = QImage(values->width(), values->height(), QImage::Format_Grayscale8);
    for (int y = 0; y < values->height(); ++y) {
        const uint8_t *src = values->row(y);
        uchar *dst = b.paletteValues.scanLine(y);
        for (int x = 0; x < values->width(); ++x)
            dst[x] = src[3 * static_cast<size_t>(x)];
    }
    b.paletteIndices.assign(info.paletteEntries, 0);
    for (uint32_t i = 0; i < stored; ++i) {
        const uint8_t *p = dib.info + tableAt + 2 * size_t{i};
        b.paletteIndices[i] = static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    resolvePalette(b, palette);
    return b;
}

void resolvePalette(Brush &brush, const std::vector<QRgb> &palette)
{
    if (brush.paletteValues.isNull() || palette.empty())
        return;
    const QImage &values = brush.paletteValues;
    QImage out(values.size(), QImage::Format_RGB888);
    for (int y = 0; y < values.height(); ++y) {
        const uchar *v = values.constScanLine(y);
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < values.width(); ++x, dst += 3) {
            const uint16_t index = v[x] < brush.paletteIndices.size() ? brush.paletteIndices[v[x]] : 0;
            const QRgb c = palette[index % palette.size()];
            dst[0] = static_cast<uchar>(qRed(c));
            dst[1] = static_cast<uchar>(qGreen(c));
            dst[2] = static_cast<uchar>(qBlue(c));
        }
    }
    brush.pattern = out;
}

bool Palettes::take(size_t entries)
{
    if (entries > MaxEntries - used_)
        return false;
    used_ += entries;
    return true;
}

Palette Palettes::make(const uint8_t *entries, size_t count)
{
    Palette p{std::make_shared<std::vector<QRgb>>()};
    if (!take(count))
        return p;
    p.entries->reserve(count);
    for (size_t i = 0; i < count; ++i, entries += 4)
        p.entries->push_back(qRgb(entries[0], entries[1], entries[2]));
    return p;
}

void Palettes::setEntries(const Palette &p, uint32_t start, const uint8_t *entries, uint32_t count)
{
    std::vector<QRgb> &e = *p.entries;
    for (uint32_t i = 0; i < count && start < e.size() && i < e.size() - start; ++i, entries += 4)
        e[start + i] = qRgb(entries[0], entries[1], entries[2]);
}

void Palettes::resize(const Palette &p, uint32_t count)
{
    std::vector<QRgb> &e = *p.entries;
    if (count == 0 || (count > e.size() && !take(count - e.size())))
        return;
    e.resize(count, qRgb(0, 0, 0));
}

std::optional<DibBytes> splitPackedPaletteDib(const uint8_t *data, size_t size)
{
    DibInfo info;
    try {
        info = parseDibHeader(data, size, Invalid);
    } catch (const Error &) {
        return std::nullopt;
    }
    if (info.bitCount > 8)
        return splitPackedDib(data, size);
    const uint64_t head = info.tableOffset() + uint64_t{info.paletteEntries} * 2;
    if (head > size)
        return std::nullopt;
    return DibBytes{data, static_cast<size_t>(head), data + head, size - static_cast<size_t>(head)};
}

const GdiObject *ObjectTable::stock(uint32_t handle)
{
    static const std::array<GdiObject, 20> objects = makeStockObjects();
    const uint32_t n = handle & ~StockFlag;
    if (n >= objects.size())
        return nullptr;
    return &objects[n];
}

} // namespace imaging::metafile
