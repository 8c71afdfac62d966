#pragma once

#include "raster.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace imaging {

// A colour value: RGB with red in the lowest byte (R + 256 G + 65536 B), or,
// with 0xFF in the top byte, a reference to the system colour whose index is
// the lowest byte, turned into RGB only when painted.
using TColor = uint32_t;

constexpr TColor rgbColor(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
constexpr TColor systemColor(uint8_t index) { return 0xFF000000u | index; }
constexpr bool isSystemColor(TColor c) { return (c >> 24) == 0xFF; }

// Number of system colour indices the desktop knows (0 to 30).
constexpr int SystemColorCount = 31;

// Where system colours come from. The window plugs in the desktop's palette;
// the library's default gives the classic Windows defaults so that results
// do not depend on the machine.
class SystemColorProvider {
public:
    virtual ~SystemColorProvider() = default;
    virtual Rgb systemColor(int index) const = 0;
};

class ClassicSystemColors final : public SystemColorProvider {
public:
    Rgb systemColor(int index) const override;
};

const SystemColorProvider &defaultSystemColors();

// Resolves a colour value to RGB now; system colours ask the provider.
Rgb resolveColor(TColor color, const SystemColorProvider &provider = defaultSystemColors());

struct ColorItem {
    std::string_view name;
    TColor value;
};

constexpr int ColorItemCount = 50;
constexpr int DefaultColorIndex = 13; // clFuchsia

// The colour list's items in their fixed order.
const std::array<ColorItem, ColorItemCount> &colorTable();

// Index of the item named `name`, ignoring ASCII case.
std::optional<int> findColorItem(std::string_view name);

} // namespace imaging
