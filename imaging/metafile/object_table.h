#pragma once

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QString>

#include <cstdint>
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

// Objects we keep only so that they take their slot (palettes, colour spaces).
struct OtherObject {};

using GdiObject = std::variant<OtherObject, Pen, Brush, Font, RegionObject>;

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
