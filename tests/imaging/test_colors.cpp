/*
 * Tests the colour table, the packing of RGB into a TColor, and how colours are resolved. Colours
 * are resolved through a SystemColorProvider or through the library's built-in classic scheme.
 * Names are looked up without regard to case.
 */
#include "colors.h"

#include <gtest/gtest.h>

using namespace imaging;

TEST(Colors, TableHasTheFiftyItemsInOrderWithTheirValues)
{
    struct Row {
        const char *name;
        TColor value;
    };
    // Twenty plain colours come first, then thirty system colours. Each system value has 0xFF in
    // the top byte and the system index in the low byte. Red is the lowest byte of a plain colour,
    // so clRed is 0x0000FF.
    const Row expected[] = {
        {"clBlack", 0x000000},
        {"clMaroon", 0x000080},
        {"clGreen", 0x008000},
        {"clOlive", 0x008080},
        {"clNavy", 0x800000},
        {"clPurple", 0x800080},
        {"clTeal", 0x808000},
        {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0},
        {"clRed", 0x0000FF},
        {"clLime", 0x00FF00},
        {"clYellow", 0x00FFFF},
        {"clBlue", 0xFF0000},
        {"clFuchsia", 0xFF00FF},
        {"clAqua", 0xFFFF00},
        {"clWhite", 0xFFFFFF},
        {"clMoneyGreen", 0xC0DCC0},
        {"clSkyBlue", 0xF0CAA6},
        {"clCream", 0xF0FBFF},
        {"clMedGray", 0xA4A0A0},
        {"clActiveBorder", 0xFF00000A},
        {"clActiveCaption", 0xFF000002},
        {"clAppWorkSpace", 0xFF00000C},
        {"clBackground", 0xFF000001},
        {"clBtnFace", 0xFF00000F},
        {"clBtnHighlight", 0xFF000014},
        {"clBtnShadow", 0xFF000010},
        {"clBtnText", 0xFF000012},
        {"clCaptionText", 0xFF000009},
        {"clGradientActiveCaption", 0xFF00001B},
        {"clGradientInactiveCaption", 0xFF00001C},
        {"clGrayText", 0xFF000011},
        {"clHighlight", 0xFF00000D},
        {"clHighlightText", 0xFF00000E},
        {"clHotLight", 0xFF00001A},
        {"clInactiveBorder", 0xFF00000B},
        {"clInactiveCaption", 0xFF000003},
        {"clInactiveCaptionText", 0xFF000013},
        {"clInfoBk", 0xFF000018},
        {"clInfoText", 0xFF000017},
        {"clMenu", 0xFF000004},
        {"clMenuBar", 0xFF00001E},
        {"clMenuHighlight", 0xFF00001D},
        {"clMenuText", 0xFF000007},
        {"clScrollBar", 0xFF000000},
        {"cl3DDkShadow", 0xFF000015},
        {"cl3DLight", 0xFF000016},
        {"clWindow", 0xFF000005},
        {"clWindowFrame", 0xFF000006},
        {"clWindowText", 0xFF000008},
    };
    // This is an ASSERT and not an EXPECT so that a size mismatch stops the test before the loop
    // indexes past the end of expected.
    ASSERT_EQ(std::size(expected), colorTable().size());
    for (size_t i = 0; i < colorTable().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(colorTable()[i].name, expected[i].name);
        EXPECT_EQ(colorTable()[i].value, expected[i].value);
    }
    // clFuchsia sits at position 13, so DefaultColorIndex must be 13.
    EXPECT_EQ(colorTable()[DefaultColorIndex].name, "clFuchsia");
}

TEST(Colors, RgbValuesKeepRedInTheLowestByte)
{
    EXPECT_EQ(resolveColor(rgbColor(1, 2, 3)), (Rgb{1, 2, 3}));
    // The low byte 0xA6 becomes red 166, 0xCA becomes green 202, and 0xF0 becomes blue 240.
    EXPECT_EQ(resolveColor(0x00F0CAA6), (Rgb{166, 202, 240}));
}

TEST(Colors, SystemColoursAreResolvedThroughTheProviderWhenPainted)
{
    struct Fixed : SystemColorProvider {
        mutable int asked = -1;
        Rgb systemColor(int index) const override
        {
            asked = index;
            return {static_cast<uint8_t>(index), 7, 9};
        }
    } provider;
    // Entry 24 is clBtnFace, 0xFF00000F.
    const TColor btnFace = colorTable()[24].value;
    EXPECT_EQ(resolveColor(btnFace, provider), (Rgb{15, 7, 9}));
    // The provider receives the low byte, 15, not the table position, 24.
    EXPECT_EQ(provider.asked, 15);
    // The library's default is the classic scheme: deterministic on every machine.
    EXPECT_EQ(resolveColor(btnFace), (Rgb{212, 208, 200}));
    EXPECT_EQ(resolveColor(colorTable()[47].value), (Rgb{255, 255, 255})); // clWindow
}

TEST(Colors, NamesAreFoundIgnoringCase)
{
    // The result is the table position, clWhite is 15. The "cl" prefix is part of the name, so
    // "white" finds nothing.
    EXPECT_EQ(findColorItem("clwhite"), 15);
    EXPECT_EQ(findColorItem("CL3DDKSHADOW"), 45);
    EXPECT_FALSE(findColorItem("white"));
    EXPECT_FALSE(findColorItem(""));
}
