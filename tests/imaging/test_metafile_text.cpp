// Metafile text against the reference renderer: where the ink of a string
// lies (its box, so its reading direction and whether it stays in the
// picture), since the two sides draw with different fonts. The reference's
// renders of the cases below are stacked in tests/data/metafile/text_reference.png,
// one 200 x 100 picture a case in table order; to make it again run
// tests/corpus/metafile_reference_fixture.sh MetafileText.DISABLED_WriteCases 200 100
// tests/data/metafile/text_reference.png
#include "test_metafile_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace imaging;
using metafile_test::compose;
using metafile_test::Emf;
using metafile_test::InkBox;
using metafile_test::inkBox;
using metafile_test::Wmf;
using testing_support::Bytes;

namespace {

constexpr int W = 200, H = 100;
constexpr uint32_t White = 0xFFFFFF;

namespace rec {
enum : uint32_t {
    SetWindowExt = 9,
    SetWindowOrg = 10,
    SetViewportExt = 11,
    SetMapMode = 17,
    SetBkMode = 18,
    SetTextAlign = 22,
    CreateFont = 82,
    ExtTextOutA = 83,
    ExtTextOutW = 84,
    PolyTextOutA = 96,
    PolyTextOutW = 97,
    SetGraphicsMode = 98,
    SetTextJustification = 120,
};
} // namespace rec

constexpr int MmAnisotropic = 8, Transparent = 1, GmAdvanced = 2;
constexpr uint8_t NonAntialiased = 3, Antialiased = 4;

struct FontSpec {
    int height = -120;
    const char *face = "Arial";
    int escapement = 0;
    uint8_t quality = 0;
    uint8_t charset = 0;
};

Bytes utf16(const std::string &s)
{
    Bytes b;
    for (const char c : s)
        b.u16(static_cast<uint8_t>(c));
    return b;
}

// LOGFONTW with the orientation equal to the escapement, as producers write it.
Bytes logFont(const FontSpec &f)
{
    Bytes b;
    b.i32(f.height).i32(0).i32(f.escapement).i32(f.escapement).i32(400);
    b.u8(0).u8(0).u8(0).u8(f.charset).u8(0).u8(0).u8(f.quality).u8(0);
    Bytes face = utf16(f.face);
    face.pad(64 - face.v.size());
    return b.raw(face.v);
}

// An EMF of W x H pixels, one unit a pixel, painted white so that both sides
// share the background; a transparent text background and the font selected.
Emf textPicture(const FontSpec &font, const std::function<void(Emf &)> &mapping = {})
{
    Emf emf(W * 100, H * 100, 1000, 1000);
    emf.brush(1, White).select(1).nullPen().rect(-1, -1, W + 1, H + 1);
    if (mapping)
        mapping(emf);
    emf.u32Record(rec::SetBkMode, Transparent);
    emf.record(rec::CreateFont, Bytes().u32(2).raw(logFont(font).v)).select(2);
    return emf;
}

// EMRTEXT: the reference point, the characters and where they and the advances lie.
Bytes emrText(int x, int y, size_t chars, size_t offString, size_t offDx, uint32_t options = 0)
{
    Bytes b;
    b.i32(x).i32(y).u32(static_cast<uint32_t>(chars)).u32(static_cast<uint32_t>(offString)).u32(options);
    b.i32(0).i32(0).i32(0).i32(0).u32(static_cast<uint32_t>(offDx));
    return b;
}

Bytes encoded(const std::string &s, bool wide)
{
    Bytes b = wide ? utf16(s) : Bytes().text(s.c_str());
    while (b.v.size() % 4)
        b.u8(0);
    return b;
}

// EXTTEXTOUTW / EXTTEXTOUTA without a rectangle; advances only when given.
Emf &textOut(Emf &emf, int x, int y, const std::string &s, const std::vector<int> &dx = {}, bool wide = true)
{
    constexpr size_t At = 8 + 16 + 12 + 40; // offsets count from the record's start
    const Bytes chars = encoded(s, wide);
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0); // bounds, GM_COMPATIBLE, scales
    b.raw(emrText(x, y, s.size(), At, dx.empty() ? 0 : At + chars.v.size()).v).raw(chars.v);
    for (const int d : dx)
        b.i32(d);
    return emf.record(wide ? rec::ExtTextOutW : rec::ExtTextOutA, b);
}

struct Placed {
    int x, y;
    std::string s;
};

// POLYTEXTOUTW / POLYTEXTOUTA with an advance of `advance` units a character,
// as producers write them (the reference reads advances even at offset 0).
Emf &polyTextOut(Emf &emf, const std::vector<Placed> &strings, bool wide, int advance)
{
    size_t at = 8 + 16 + 12 + 4 + 40 * strings.size();
    Bytes b, data;
    b.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0).u32(static_cast<uint32_t>(strings.size()));
    for (const Placed &p : strings) {
        const Bytes chars = encoded(p.s, wide);
        b.raw(emrText(p.x, p.y, p.s.size(), at, at + chars.v.size()).v);
        data.raw(chars.v);
        for (size_t i = 0; i < p.s.size(); ++i)
            data.i32(advance);
        at += chars.v.size() + 4 * p.s.size();
    }
    return emf.record(wide ? rec::PolyTextOutW : rec::PolyTextOutA, b.raw(data.v));
}

// Units of the y-up chart mapping: 2000 x 1000 across the picture, y = 0 at its bottom.
void yUp(Emf &emf)
{
    emf.u32Record(rec::SetMapMode, MmAnisotropic);
    emf.pointRecord(rec::SetWindowOrg, 0, 1000).pointRecord(rec::SetWindowExt, 2000, -1000);
    emf.pointRecord(rec::SetViewportExt, W, H);
}

std::function<void(Emf &)> window(int orgX, int orgY, int extX, int extY)
{
    return [=](Emf &emf) {
        emf.u32Record(rec::SetMapMode, MmAnisotropic);
        emf.pointRecord(rec::SetWindowOrg, orgX, orgY).pointRecord(rec::SetWindowExt, extX, extY);
        emf.pointRecord(rec::SetViewportExt, W, H);
    };
}

// A placeable WMF of W x H units on white, with the font given selected (slot 2).
Wmf wmfTextPicture(int height, int escapement, const std::function<void(Wmf &)> &mapping = {})
{
    Wmf wmf(0, 0, W, H, 96);
    wmf.brush(White).select(0).pen(5, 0, 0).select(1).rect(-1, -1, W + 1, H + 1);
    if (mapping)
        mapping(wmf);
    wmf.record(0x0102, Bytes().u16(Transparent)); // SETBKMODE
    Bytes font;
    font.u16(static_cast<uint16_t>(height)).u16(0).u16(static_cast<uint16_t>(escapement));
    font.u16(static_cast<uint16_t>(escapement)).u16(400).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
    font.text("Arial").pad(27);
    return wmf.record(0x02FB, font).select(2); // CREATEFONTINDIRECT
}

Wmf &wmfTextOut(Wmf &wmf, int x, int y, const std::string &s)
{
    Bytes b;
    b.u16(static_cast<uint16_t>(s.size())).text(s.c_str());
    if (s.size() % 2)
        b.u8(0);
    return wmf.record(0x0521, b.u16(static_cast<uint16_t>(y)).u16(static_cast<uint16_t>(x))); // TEXTOUT
}

Wmf &wmfExtTextOut(Wmf &wmf, int x, int y, const std::string &s, const std::vector<int> &dx)
{
    Bytes b;
    b.u16(static_cast<uint16_t>(y)).u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(s.size())).u16(0);
    b.text(s.c_str());
    if (s.size() % 2)
        b.u8(0);
    for (const int d : dx)
        b.u16(static_cast<uint16_t>(d));
    return wmf.record(0x0A32, b);
}

// An ink window: part of the picture whose ink box is compared on its own.
struct Window {
    int left = 0, top = 0, right = W, bottom = H;
};

struct TextCase {
    std::string name;
    std::vector<uint8_t> bytes;
    bool wmf = false;
    std::vector<Window> windows{Window{}};
};

const std::string AxisLabel = "Axis label";

// The cases in fixture order. Append only: each is a row of the fixture.
std::vector<TextCase> textCases()
{
    std::vector<TextCase> cases;
    auto emfCase = [&](const std::string &name, const FontSpec &font, const std::function<void(Emf &)> &mapping,
                       const std::function<void(Emf &)> &draw, std::vector<Window> windows = {Window{}}) {
        Emf emf = textPicture(font, mapping);
        draw(emf);
        cases.push_back({name, emf.bytes(), false, std::move(windows)});
    };
    // Chart axis titles under a y-up mapping: 2700 reads up the left edge, 900 down the right one.
    emfCase("turned_yup_2700", {-120, "Arial", 2700}, yUp, [](Emf &e) { textOut(e, 100, 300, AxisLabel); });
    emfCase("turned_yup_900", {-120, "Arial", 900}, yUp, [](Emf &e) { textOut(e, 1900, 700, AxisLabel); });
    emfCase("turned_yup_0", {-120, "Arial", 0}, yUp, [](Emf &e) { textOut(e, 800, 150, AxisLabel); });
    emfCase("turned_ydown_2700", {-120, "Arial", 2700}, window(0, 0, 2000, 1000),
            [](Emf &e) { textOut(e, 100, 300, AxisLabel); });
    emfCase("turned_xflip_2700", {-120, "Arial", 2700}, window(2000, 0, -2000, 1000),
            [](Emf &e) { textOut(e, 100, 700, AxisLabel); });
    emfCase("turned_bothflip_900", {-120, "Arial", 900}, window(2000, 1000, -2000, -1000),
            [](Emf &e) { textOut(e, 100, 300, AxisLabel); });
    emfCase(
        "turned_yup_advanced_2700", {-120, "Arial", 2700},
        [](Emf &e) {
            e.u32Record(rec::SetGraphicsMode, GmAdvanced);
            yUp(e);
        },
        [](Emf &e) { textOut(e, 100, 300, AxisLabel); });
    {
        Wmf wmf = wmfTextPicture(-120, 2700, [](Wmf &w) {
            w.record(0x0103, Bytes().u16(MmAnisotropic));                          // SETMAPMODE
            w.record(0x020B, Bytes().u16(1000).u16(0));                            // SETWINDOWORG
            w.record(0x020C, Bytes().u16(static_cast<uint16_t>(-1000)).u16(2000)); // SETWINDOWEXT
        });
        wmfTextOut(wmf, 100, 300, AxisLabel);
        cases.push_back({"turned_wmf_yup_2700", wmf.bytes(), true, {Window{}}});
    }
    // Each string of a POLYTEXTOUT is drawn as EXTTEXTOUT would, at its own point.
    const std::vector<Window> halves{{0, 0, W, 50}, {0, 50, W, H}};
    emfCase(
        "poly_wide", {-16}, {},
        [](Emf &e) {
            polyTextOut(e, {{10, 10, "First string"}, {60, 60, "Second"}}, true, 9);
        },
        halves);
    emfCase(
        "poly_ansi", {-16}, {},
        [](Emf &e) {
            polyTextOut(e, {{120, 20, "Left"}, {20, 70, "Right"}}, false, 10);
        },
        halves);
    // Justification spreads 60 units over the three breaks of text without advances.
    const std::vector<Window> rows{{0, 0, W, 30}, {0, 30, W, 60}, {0, 60, W, H}};
    emfCase(
        "justify_emf", {-16}, {},
        [](Emf &e) {
            e.record(rec::SetTextJustification, Bytes().i32(60).i32(3));
            textOut(e, 5, 5, "a b c d");
            textOut(e, 5, 35, "a b c d");
            textOut(e, 5, 65, "a b c d", {8, 8, 8, 8, 8, 8, 8}); // advances given: none added
        },
        rows);
    {
        Wmf wmf = wmfTextPicture(-16, 0);
        wmf.record(0x020A, Bytes().u16(3).u16(60)); // SETTEXTJUSTIFICATION: breaks, extra
        wmfTextOut(wmf, 5, 5, "a b c d");
        wmfExtTextOut(wmf, 5, 35, "a b c d", {});
        wmf.record(0x020A, Bytes().u16(0).u16(0));
        wmfTextOut(wmf, 5, 65, "a b c d");
        cases.push_back({"justify_wmf", wmf.bytes(), true, rows});
    }
    {
        Wmf wmf = wmfTextPicture(-16, 0);
        wmf.record(0x0108, Bytes().u16(5)); // SETTEXTCHAREXTRA
        wmfTextOut(wmf, 5, 5, "a b c d");
        wmfExtTextOut(wmf, 5, 35, "a b c d", {8, 8, 8, 8, 8, 8, 8});
        wmf.record(0x0108, Bytes().u16(0));
        wmfTextOut(wmf, 5, 65, "a b c d");
        cases.push_back({"charextra_wmf", wmf.bytes(), true, rows});
    }
    // Font quality: bi-level glyphs for NONANTIALIASED_QUALITY only.
    emfCase("quality_nonantialiased", {-24, "Arial", 0, NonAntialiased}, {},
            [](Emf &e) { textOut(e, 20, 40, AxisLabel); });
    emfCase("quality_antialiased", {-24, "Arial", 0, Antialiased}, {}, [](Emf &e) { textOut(e, 20, 40, AxisLabel); });
    return cases;
}

bool darkPixel(const Rgb &p) { return p.r + p.g + p.b < 3 * 128; }

std::string describe(const InkBox &b)
{
    if (b.empty())
        return "no ink";
    return "x " + std::to_string(b.left) + ".." + std::to_string(b.right) + ", y " + std::to_string(b.top) + ".."
           + std::to_string(b.bottom);
}

// The reference's render of every case, composed as a picture is (band on top).
const Raster &referenceRenders()
{
    static const Raster renders = metafile_test::composedReference("metafile/text_reference.png");
    return renders;
}

// Our ink lies where the reference's does: the two fonts differ a little in
// size, so edges along the string may move by an eighth of its length and
// edges across it by 3 pixels.
void expectInkLikeReference(const std::string &prefix)
{
    const std::vector<TextCase> cases = textCases();
    const Raster &reference = referenceRenders();
    ASSERT_EQ(reference.width(), W);
    ASSERT_EQ(reference.height(), TopBandHeight + H * static_cast<int>(cases.size()));
    int compared = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TextCase &c = cases[i];
        if (c.name.rfind(prefix, 0) != 0)
            continue;
        const Raster ours = compose(c.bytes);
        ASSERT_EQ(ours.width(), W) << c.name;
        ASSERT_EQ(ours.height(), TopBandHeight + H) << c.name;
        const int row = TopBandHeight + H * static_cast<int>(i);
        for (const Window &w : c.windows) {
            const InkBox want = inkBox(w, [&](int x, int y) { return darkPixel(reference.pixel(x, row + y)); });
            const InkBox got = inkBox(w, [&](int x, int y) { return darkPixel(ours.pixel(x, TopBandHeight + y)); });
            ASSERT_FALSE(want.empty()) << c.name;
            const bool across = want.width() >= want.height();
            const int along = std::max(4, std::max(want.width(), want.height()) / 8);
            const int xTolerance = across ? along : 3, yTolerance = across ? 3 : along;
            const bool close = !got.empty() && std::abs(got.left - want.left) <= xTolerance
                               && std::abs(got.right - want.right) <= xTolerance
                               && std::abs(got.top - want.top) <= yTolerance
                               && std::abs(got.bottom - want.bottom) <= yTolerance;
            EXPECT_TRUE(close) << c.name << " window y " << w.top << ".." << w.bottom << ": ours " << describe(got)
                               << ", the reference's " << describe(want);
        }
        ++compared;
    }
    EXPECT_GT(compared, 0) << prefix;
}

} // namespace

TEST(MetafileText, TurnedTextUnderFlippedMappingsLiesWhereTheReferenceDrawsIt)
{
    // An odd number of flipped axes turns the escapement the other way; the
    // glyphs themselves are never mirrored. Unflipped and doubly flipped
    // mappings, horizontal text and WMF follow the same rule.
    expectInkLikeReference("turned_");
}

TEST(MetafileText, PolyTextOutDrawsEachStringAtItsPoint) { expectInkLikeReference("poly_"); }

TEST(MetafileText, JustificationAndCharacterExtraWidenText)
{
    // Justification: only text without advances. Character extra: every character, advances or not.
    expectInkLikeReference("justify_");
    expectInkLikeReference("charextra_");
}

TEST(MetafileText, NonAntialiasedQualityDrawsBilevelGlyphs)
{
    expectInkLikeReference("quality_");
    for (const TextCase &c : textCases()) {
        if (c.name.rfind("quality_", 0) != 0)
            continue;
        const Raster r = compose(c.bytes);
        int ink = 0, between = 0;
        for (int y = TopBandHeight; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) {
                const Rgb p = r.pixel(x, y);
                ink += p == Rgb{0, 0, 0};
                between += p != Rgb{0, 0, 0} && p != Rgb{255, 255, 255};
            }
        EXPECT_GT(ink, 100) << c.name;
        if (c.name == "quality_nonantialiased")
            EXPECT_EQ(between, 0) << c.name;
        else
            EXPECT_GT(between, 50) << c.name; // smoothed as before
    }
}

// Writes every case as NN_name.emf / .wmf into $ZANQUIL_METAFILE_CASES for the
// reference program; run by tests/corpus/metafile_reference_fixture.sh.
TEST(MetafileText, DISABLED_WriteCases)
{
    const char *dir = std::getenv("ZANQUIL_METAFILE_CASES");
    ASSERT_NE(dir, nullptr);
    const std::vector<TextCase> cases = textCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        metafile_test::writeReferenceCase(dir, i, cases[i].name, cases[i].bytes, cases[i].wmf ? ".wmf" : ".emf");
    }
}
