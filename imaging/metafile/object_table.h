#pragma once

#include "embedded_dib.h"

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace imaging::metafile {

// Pen styles, end caps and joins as the records spell them.
enum PenStyleBits : uint32_t {
    PS_SOLID = 0,
    PS_DASH = 1,
    PS_DOT = 2,
    PS_DASHDOT = 3,
    PS_DASHDOTDOT = 4,
    PS_NULL = 5,
    PS_INSIDEFRAME = 6,
    PS_USERSTYLE = 7,
    PS_ALTERNATE = 8,
    PS_STYLE_MASK = 0xF,
    PS_ENDCAP_ROUND = 0,
    PS_ENDCAP_SQUARE = 0x100,
    PS_ENDCAP_FLAT = 0x200,
    PS_ENDCAP_MASK = 0xF00,
    PS_JOIN_ROUND = 0,
    PS_JOIN_BEVEL = 0x1000,
    PS_JOIN_MITER = 0x2000,
    PS_JOIN_MASK = 0xF000,
    PS_GEOMETRIC = 0x10000,
};

enum BrushStyle : uint32_t {
    BS_SOLID = 0,
    BS_NULL = 1,
    BS_HATCHED = 2,
    BS_PATTERN = 3,
    BS_DIBPATTERN = 5,
    BS_DIBPATTERNPT = 6
};

struct Pen {
    uint32_t style = PS_SOLID;
    double width = 0;     // logical units; 0 means one device pixel
    bool cosmetic = true; // drawn one pixel wide whatever the mapping
    QColor color = Qt::black;
    std::vector<double> dashes; // user style, in logical units
    bool isNull() const { return (style & PS_STYLE_MASK) == PS_NULL; }
};

struct Brush {
    uint32_t style = BS_SOLID;
    QColor color = Qt::white;
    uint32_t hatch = 0;
    QImage pattern;          // for pattern brushes, RGB
    bool monochrome = false; // pattern pixels 0/1 take the text and background colours
    // A bitmap that names palette entries (DIB_PAL_COLORS): each pixel value
    // picks an index, and `pattern` holds the colours of the palette selected
    // when it was last looked up.
    QImage paletteValues; // the pixel values, 8 bits each
    std::vector<uint16_t> paletteIndices;
    bool isNull() const
    {
        return style == BS_NULL || ((style == BS_PATTERN || style == BS_DIBPATTERNPT) && pattern.isNull());
    }
};

// Fonts of this character set draw symbols, not letters, for their codes.
constexpr uint8_t SYMBOL_CHARSET = 2;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;

struct Font {
    int height = 0; // logical units; negative: character height, positive: cell height
    int width = 0;
    int escapement = 0; // tenths of a degree
    int orientation = 0;
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    uint8_t charset = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    QString face;
};

// A region object of a Windows metafile, in logical units.
struct RegionObject {
    QRegion region;
};

// A logical palette. Records change its entries in place, and a device
// context that has it selected sees the change: both share the entries.
struct Palette {
    std::shared_ptr<std::vector<QRgb>> entries;
};

// The colours a device context has until a file selects a palette of its own.
const std::vector<QRgb> &defaultPalette();

// A pattern brush of a bitmap whose colour table holds 16-bit palette
// indices, its colours looked up in `palette`; a null pattern when it cannot be read.
Brush paletteIndexBrush(const DibBytes &dib, const std::vector<QRgb> &palette);
// Looks a palette brush's colours up again; indices past the palette's end wrap round.
void resolvePalette(Brush &brush, const std::vector<QRgb> &palette);
// Splits a packed bitmap whose colour table holds 16-bit indices.
std::optional<DibBytes> splitPackedPaletteDib(const uint8_t *data, size_t size);

// The palettes of one playback and the one selected into its device context.
// All their entries together are bounded: a file cannot make them take
// memory without end.
class Palettes {
public:
    static constexpr size_t MaxEntries = size_t{1} << 20;

    // A palette of `count` entries given as red, green, blue and flags.
    Palette make(const uint8_t *entries, size_t count);
    void select(const Palette &p) { selected_ = p.entries; }
    // The palette selected; without entries when it is the default one.
    Palette selected() const { return Palette{selected_}; }
    // Entries from `start` on; those past the palette's end are not set.
    void setEntries(const Palette &p, uint32_t start, const uint8_t *entries, uint32_t count);
    // New entries are black.
    void resize(const Palette &p, uint32_t count);
    // The palette selected, or the default one.
    const std::vector<QRgb> &current() const { return selected_ ? *selected_ : defaultPalette(); }

private:
    bool take(size_t entries);
    size_t used_ = 0;
    std::shared_ptr<std::vector<QRgb>> selected_;
};

// Objects we keep only so that they take their slot (colour spaces).
struct OtherObject {};

using GdiObject = std::variant<OtherObject, Pen, Brush, Font, RegionObject, Palette>;

// The handle table of a metafile. Slots are bounded so that a hostile
// handle count cannot make us allocate without limit.
class ObjectTable {
public:
    static constexpr uint32_t MaxSlots = 65536;
    static constexpr uint32_t StockFlag = 0x80000000u;

    // At most `limit` slots, taken as they are first used.
    explicit ObjectTable(uint32_t limit);
    // Windows metafiles: the object takes the lowest free slot; false when full.
    bool addToLowestFree(GdiObject object);
    // Enhanced metafiles name the slot in the record; false when out of range.
    bool set(uint32_t index, GdiObject object);
    const GdiObject *get(uint32_t index) const;
    void remove(uint32_t index);

    // The stock object 0x80000000 | n, or null for an unknown number.
    static const GdiObject *stock(uint32_t handle);

private:
    uint32_t limit_;
    std::vector<std::optional<GdiObject>> slots_;
    size_t firstFree_ = 0; // no free slot lies below it
};

} // namespace imaging::metafile
