#include "object_table.h"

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
        OtherObject{},                      // DEFAULT_PALETTE
        stockFont("Courier New", 16),       // SYSTEM_FIXED_FONT
        stockFont("Arial", -11),            // DEFAULT_GUI_FONT
        solidBrush(QColor(255, 255, 255)),  // DC_BRUSH
        solidPen(QColor(0, 0, 0)),          // DC_PEN
    };
}

} // namespace

const GdiObject *ObjectTable::stock(uint32_t handle)
{
    static const std::array<GdiObject, 20> objects = makeStockObjects();
    const uint32_t n = handle & ~StockFlag;
    if (n >= objects.size())
        return nullptr;
    return &objects[n];
}

} // namespace imaging::metafile
