#include "colors.h"

namespace imaging {

namespace {

// The Windows classic scheme, indexed by system colour index.
constexpr std::array<Rgb, SystemColorCount> ClassicScheme = {{
    {212, 208, 200}, // 0 scroll bar
    {58, 110, 165},  // 1 desktop
    {10, 36, 106},   // 2 active caption
    {128, 128, 128}, // 3 inactive caption
    {212, 208, 200}, // 4 menu
    {255, 255, 255}, // 5 window
    {0, 0, 0},       // 6 window frame
    {0, 0, 0},       // 7 menu text
    {0, 0, 0},       // 8 window text
    {255, 255, 255}, // 9 caption text
    {212, 208, 200}, // 10 active border
    {212, 208, 200}, // 11 inactive border
    {128, 128, 128}, // 12 application workspace
    {10, 36, 106},   // 13 highlight
    {255, 255, 255}, // 14 highlight text
    {212, 208, 200}, // 15 button face
    {128, 128, 128}, // 16 button shadow
    {128, 128, 128}, // 17 grey text
    {0, 0, 0},       // 18 button text
    {212, 208, 200}, // 19 inactive caption text
    {255, 255, 255}, // 20 button highlight
    {64, 64, 64},    // 21 3D dark shadow
    {212, 208, 200}, // 22 3D light
    {0, 0, 0},       // 23 tooltip text
    {255, 255, 225}, // 24 tooltip background
    {181, 181, 181}, // 25 (unused by the list)
    {0, 0, 128},     // 26 hot light
    {166, 202, 240}, // 27 gradient of the active caption
    {192, 192, 192}, // 28 gradient of inactive captions
    {10, 36, 106},   // 29 menu highlight
    {212, 208, 200}, // 30 menu bar
}};

constexpr std::array<ColorItem, ColorItemCount> Table = {{
    {"clBlack", rgbColor(0, 0, 0)},
    {"clMaroon", rgbColor(128, 0, 0)},
    {"clGreen", rgbColor(0, 128, 0)},
    {"clOlive", rgbColor(128, 128, 0)},
    {"clNavy", rgbColor(0, 0, 128)},
    {"clPurple", rgbColor(128, 0, 128)},
    {"clTeal", rgbColor(0, 128, 128)},
    {"clGray", rgbColor(128, 128, 128)},
    {"clSilver", rgbColor(192, 192, 192)},
    {"clRed", rgbColor(255, 0, 0)},
    {"clLime", rgbColor(0, 255, 0)},
    {"clYellow", rgbColor(255, 255, 0)},
    {"clBlue", rgbColor(0, 0, 255)},
    {"clFuchsia", rgbColor(255, 0, 255)},
    {"clAqua", rgbColor(0, 255, 255)},
    {"clWhite", rgbColor(255, 255, 255)},
    {"clMoneyGreen", rgbColor(192, 220, 192)},
    {"clSkyBlue", rgbColor(166, 202, 240)},
    {"clCream", rgbColor(255, 251, 240)},
    {"clMedGray", rgbColor(160, 160, 164)},
    {"clActiveBorder", systemColor(10)},
    {"clActiveCaption", systemColor(2)},
    {"clAppWorkSpace", systemColor(12)},
    {"clBackground", systemColor(1)},
    {"clBtnFace", systemColor(15)},
    {"clBtnHighlight", systemColor(20)},
    {"clBtnShadow", systemColor(16)},
    {"clBtnText", systemColor(18)},
    {"clCaptionText", systemColor(9)},
    {"clGradientActiveCaption", systemColor(27)},
    {"clGradientInactiveCaption", systemColor(28)},
    {"clGrayText", systemColor(17)},
    {"clHighlight", systemColor(13)},
    {"clHighlightText", systemColor(14)},
    {"clHotLight", systemColor(26)},
    {"clInactiveBorder", systemColor(11)},
    {"clInactiveCaption", systemColor(3)},
    {"clInactiveCaptionText", systemColor(19)},
    {"clInfoBk", systemColor(24)},
    {"clInfoText", systemColor(23)},
    {"clMenu", systemColor(4)},
    {"clMenuBar", systemColor(30)},
    {"clMenuHighlight", systemColor(29)},
    {"clMenuText", systemColor(7)},
    {"clScrollBar", systemColor(0)},
    {"cl3DDkShadow", systemColor(21)},
    {"cl3DLight", systemColor(22)},
    {"clWindow", systemColor(5)},
    {"clWindowFrame", systemColor(6)},
    {"clWindowText", systemColor(8)},
}};

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

Rgb ClassicSystemColors::systemColor(int index) const
{
    if (index < 0 || index >= SystemColorCount)
        return {0, 0, 0}; // unknown indices read as black, as the desktop reports them
    return ClassicScheme[static_cast<size_t>(index)];
}

const SystemColorProvider &defaultSystemColors()
{
    static const ClassicSystemColors classic;
    return classic;
}

Rgb resolveColor(TColor color, const SystemColorProvider &provider)
{
    if (isSystemColor(color))
        return provider.systemColor(static_cast<int>(color & 0xFF));
    return {static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
            static_cast<uint8_t>((color >> 16) & 0xFF)};
}

const std::array<ColorItem, ColorItemCount> &colorTable() { return Table; }

std::optional<int> findColorItem(std::string_view name)
{
    for (int i = 0; i < ColorItemCount; ++i) {
        const std::string_view item = Table[static_cast<size_t>(i)].name;
        if (item.size() != name.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < item.size() && same; ++k)
            same = asciiLower(item[k]) == asciiLower(name[k]);
        if (same)
            return i;
    }
    return std::nullopt;
}

} // namespace imaging
