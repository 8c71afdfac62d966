// Metafile playback against the pixel rules of the Windows graphics
// interface: hard edges, which pixels a shape and a pen take, and records
// that other players get wrong.
#include "error.h"
#include "metafile/hairline.h"
#include "test_metafile_builder.h"
#include "test_metafile_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <set>
#include <tuple>

using namespace imaging;
using metafile_test::at;
using metafile_test::canvas;
using metafile_test::compose;
using metafile_test::Emf;
using metafile_test::Magenta;
using metafile_test::Wmf;
namespace emr = metafile_test::emr;
using testing_support::Bytes;

namespace {

constexpr uint32_t Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000, Black = 0;
const Rgb RedPx{255, 0, 0}, GreenPx{0, 255, 0}, BluePx{0, 0, 255}, BlackPx{0, 0, 0};

constexpr uint32_t RgnCopy = 5;

struct Colours {
    std::map<std::tuple<int, int, int>, int> count;
    bool only(std::initializer_list<Rgb> allowed, std::string *extra) const
    {
        std::set<std::tuple<int, int, int>> ok;
        for (const Rgb &c : allowed)
            ok.insert({c.r, c.g, c.b});
        bool fine = true;
        for (const auto &[c, n] : count)
            if (!ok.count(c)) {
                fine = false;
                *extra += format("(%d,%d,%d)x%d ", std::get<0>(c), std::get<1>(c), std::get<2>(c), n);
            }
        return fine;
    }
    int of(const Rgb &c) const
    {
        const auto it = count.find({c.r, c.g, c.b});
        return it == count.end() ? 0 : it->second;
    }
};

Colours coloursOf(const Raster &r)
{
    Colours out;
    for (int y = TopBandHeight; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const Rgb p = r.pixel(x, y);
            ++out.count[{p.r, p.g, p.b}];
        }
    return out;
}

Bytes rectParams(int l, int t, int r, int b) { return Bytes().i32(l).i32(t).i32(r).i32(b); }

// Shapes of every kind in coordinates scaled by k, over the whole 100 x 50 picture.
void solidShapes(Emf &emf, int k)
{
    emf.brush(1, Red).select(1).pen(2, 0, 0, Blue).select(2);
    emf.rect(2 * k, 2 * k, 30 * k + k / 3, 20 * k + k / 7);
    emf.ellipse(35 * k, 3 * k + k / 2, 60 * k + k / 3, 25 * k);
    emf.record(emr::RoundRect, rectParams(65 * k, 2 * k, 95 * k + k / 5, 22 * k).i32(10 * k).i32(8 * k));
    emf.pen(3, 0, 3 * k, Black).select(3).brush(4, Green).select(4);
    emf.polygon16({{5 * k, 45 * k}, {40 * k, 28 * k + k / 3}, {48 * k, 47 * k}});
    emf.record(emr::Pie, rectParams(50 * k, 25 * k, 80 * k, 49 * k).i32(80 * k).i32(30 * k).i32(50 * k).i32(30 * k));
    emf.record(emr::Chord, rectParams(70 * k, 26 * k, 98 * k, 49 * k).i32(98 * k).i32(40 * k).i32(70 * k).i32(30 * k));
    emf.pointRecord(emr::MoveTo, 0, 49 * k).pointRecord(emr::LineTo, 99 * k, k / 2);
    emf.pen(5, 0, 2 * k, Blue).select(5);
    emf.polygon16({{3 * k, 24 * k}, {50 * k, 27 * k}, {97 * k, 23 * k}}, emr::Polyline16);
    emf.polygon16({{10 * k, 10 * k}, {30 * k, 40 * k}, {60 * k, -10 * k}, {90 * k, 40 * k}}, emr::PolyBezier16);
    // A region filled with the red brush, in device pixels.
    Bytes region;
    region.i32(0).i32(0).i32(0).i32(0).u32(64).u32(1);
    region.u32(32).u32(1).u32(2).u32(32).i32(0).i32(0).i32(0).i32(0);
    region.i32(84).i32(40).i32(95).i32(44).i32(86).i32(44).i32(93).i32(48);
    emf.record(emr::FillRgn, region);
    // An elliptic clip path, and a green fill through it.
    emf.record(emr::SaveDc).record(emr::BeginPath).ellipse(10 * k, 30 * k, 31 * k, 48 * k).record(emr::EndPath);
    emf.u32Record(emr::SelectClipPath, RgnCopy);
    emf.nullPen().rect(0, 25 * k, 40 * k, 50 * k);
    emf.record(emr::RestoreDc, Bytes().i32(-1));
}

} // namespace

TEST(MetafileGdiPixels, SolidShapesDrawOnlyTheColoursTheirRecordsName)
{
    Emf plain = canvas();
    solidShapes(plain, 1);
    // The same at a tenth of a unit per pixel, so that edges fall between pixels.
    Emf scaled = canvas();
    scaled.u32Record(emr::SetMapMode, 8)
        .record(emr::SetWindowExt, Bytes().i32(1000).i32(1000))
        .record(emr::SetViewportExt, Bytes().i32(100).i32(100));
    solidShapes(scaled, 10);
    // And turned by 30 degrees.
    Emf turned = canvas();
    turned.xformRecord(emr::SetWorldTransform, 0.866f, 0.5f, -0.5f, 0.866f, 20, -10);
    solidShapes(turned, 1);
    for (const auto &[what, emf] : {std::pair{"plain", &plain}, {"scaled", &scaled}, {"turned", &turned}}) {
        const Colours c = coloursOf(compose(emf->bytes()));
        std::string extra;
        EXPECT_TRUE(c.only({Magenta, RedPx, GreenPx, BluePx, BlackPx}, &extra)) << what << ": " << extra;
        for (const Rgb &named : {RedPx, GreenPx, BluePx, BlackPx})
            EXPECT_GT(c.of(named), 40) << what;
    }

    // A Windows metafile at 15 units per pixel.
    Wmf wmf(0, 0, 1500, 750, 1440);
    wmf.brush(Red).select(0).pen(0, 0, Blue).select(1);
    wmf.rect(37, 52, 700, 400);
    wmf.record(0x0418, Bytes().u16(700).u16(1400).u16(100).u16(760));                         // ELLIPSE
    wmf.record(0x0324, Bytes().u16(3).u16(20).u16(700).u16(600).u16(450).u16(1100).u16(740)); // POLYGON
    wmf.pen(0, 45, Black).select(2).yx(0x0214, 0, 0).yx(0x0213, 1499, 749);
    const Colours c = coloursOf(compose(wmf.bytes()));
    std::string extra;
    EXPECT_TRUE(c.only({Magenta, RedPx, BluePx, BlackPx}, &extra)) << extra;
    EXPECT_GT(c.of(BlackPx), 90);
}

TEST(MetafileGdiPixels, WhichPixelsShapesAndPensTake)
{
    Emf emf = canvas();
    // The default pen from (0,10) to (20,10): row 10 only, the last pixel left out.
    emf.pointRecord(emr::MoveTo, 0, 10).pointRecord(emr::LineTo, 20, 10);
    // Rectangles: left and top inclusive, right and bottom exclusive without a
    // pen; with one, an enhanced metafile's take their right and bottom edges too.
    emf.brush(1, Red).select(1).nullPen().rect(30, 5, 40, 15);
    emf.brush(2, Green).select(2).select(0x80000007).rect(50, 5, 60, 15);
    // Odd pen widths centre on the line: 3 wide vertical, 5 wide horizontal.
    emf.pen(3, 0, 3, Blue).select(3);
    emf.pointRecord(emr::MoveTo, 70, 5).pointRecord(emr::LineTo, 70, 40);
    emf.pointRecord(emr::MoveTo, 75, 30).pointRecord(emr::LineTo, 97, 30);
    emf.pen(4, 0, 5, Blue).select(4);
    emf.pointRecord(emr::MoveTo, 75, 42).pointRecord(emr::LineTo, 97, 42);
    // An ellipse fills within its box.
    emf.nullPen().select(1).ellipse(80, 5, 90, 15);
    // A triangle takes pixel (x, y) when the point (x, y) is inside.
    emf.polygon16({{0, 20}, {10, 20}, {0, 40}});
    const Raster r = compose(emf.bytes());

    EXPECT_EQ(at(r, 0, 10), BlackPx);
    EXPECT_EQ(at(r, 19, 10), BlackPx);
    EXPECT_EQ(at(r, 20, 10), Magenta);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(at(r, x, 9), Magenta) << x;
        EXPECT_EQ(at(r, x, 11), Magenta) << x;
    }

    struct Probe {
        int x, y;
        Rgb want;
    };
    const Probe probes[] = {
        {30, 5, RedPx},    {39, 14, RedPx},   {40, 10, Magenta}, {35, 15, Magenta}, {29, 10, Magenta},
        {35, 4, Magenta},  {50, 10, BlackPx}, {60, 10, BlackPx}, {61, 10, Magenta}, {55, 5, BlackPx},
        {55, 15, BlackPx}, {55, 16, Magenta}, {51, 10, GreenPx}, {59, 14, GreenPx}, {68, 20, Magenta},
        {69, 20, BluePx},  {70, 20, BluePx},  {71, 20, BluePx},  {72, 20, Magenta}, {85, 27, Magenta},
        {85, 28, Magenta}, {85, 29, BluePx},  {85, 31, BluePx},  {85, 32, Magenta}, {85, 39, Magenta},
        {85, 40, BluePx},  {85, 44, BluePx},  {85, 45, Magenta}, {80, 10, RedPx},   {89, 10, RedPx},
        {90, 10, Magenta}, {85, 5, RedPx},    {85, 14, RedPx},   {85, 15, Magenta},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(at(r, p.x, p.y), p.want) << p.x << "," << p.y;

    // The triangle's hypotenuse is 2x + y = 40: points on the left and top
    // edges are in, those on the hypotenuse (a right edge) out.
    for (int y = 17; y < 43; ++y)
        for (int x = 0; x < 14; ++x) {
            const bool inside = y >= 20 && 2 * x + y < 40;
            EXPECT_EQ(at(r, x, y), inside ? RedPx : Magenta) << x << "," << y;
        }
}

TEST(MetafileGdiPixels, PointsOffThePixelGridTakeTheNearestPixelAndHalvesRoundUp)
{
    using Expected = std::vector<std::tuple<int, int, Rgb>>;
    struct Case {
        const char *what;
        int window, viewport; // logical units and pixels across (and down)
        std::function<void(Emf &)> draw;
        std::function<Expected()> expected;
    };
    const Case cases[] = {
        // Ten units a pixel: a point at 10.3 pixels draws in pixel 10, one at 25.7 in pixel 26.
        {"tenths", 1000, 100,
         [](Emf &emf) {
             emf.pointRecord(emr::MoveTo, 0, 103).pointRecord(emr::LineTo, 200, 103);
             emf.pointRecord(emr::MoveTo, 0, 257).pointRecord(emr::LineTo, 200, 257);
             emf.brush(1, Red).select(1).nullPen().rect(303, 53, 407, 156);
         },
         [] {
             return Expected{{10, 9, Magenta},  {10, 10, BlackPx}, {10, 11, Magenta}, {10, 25, Magenta},
                             {10, 26, BlackPx}, {10, 27, Magenta}, {29, 10, Magenta}, {30, 10, RedPx},
                             {40, 10, RedPx},   {41, 10, Magenta}, {35, 4, Magenta},  {35, 5, RedPx},
                             {35, 15, RedPx},   {35, 16, Magenta}};
         }},
        // Two units a pixel: a line from (11,41) to (61,41) runs from (5.5,20.5)
        // to (30.5,20.5) and lights row 21, columns 6-30; one down x = 81
        // lights column 41.
        {"halves", 200, 100,
         [](Emf &emf) {
             emf.pointRecord(emr::MoveTo, 11, 41).pointRecord(emr::LineTo, 61, 41);
             emf.pointRecord(emr::MoveTo, 81, 1).pointRecord(emr::LineTo, 81, 61);
         },
         [] {
             Expected out;
             for (int x = 0; x < 38; ++x)
                 for (int y = 19; y < 23; ++y)
                     out.emplace_back(x, y, y == 21 && x >= 6 && x <= 30 ? BlackPx : Magenta);
             for (int y = 0; y < 34; ++y)
                 for (int x = 39; x < 43; ++x)
                     out.emplace_back(x, y, x == 41 && y >= 1 && y <= 30 ? BlackPx : Magenta);
             return out;
         }},
    };
    for (const Case &c : cases) {
        Emf emf = canvas();
        emf.u32Record(emr::SetMapMode, 8)
            .record(emr::SetWindowExt, Bytes().i32(c.window).i32(c.window))
            .record(emr::SetViewportExt, Bytes().i32(c.viewport).i32(c.viewport));
        c.draw(emf);
        const Raster r = compose(emf.bytes());
        for (const auto &[x, y, want] : c.expected())
            EXPECT_EQ(at(r, x, y), want) << c.what << " " << x << "," << y;
    }
}

namespace {

// A w x h bitmap of 16 bits per pixel, every pixel `value`; `tableEntries`
// colours of an optional table follow the header.
Bytes dib16(int w, int h, uint16_t value, uint32_t tableEntries, Bytes *bits)
{
    Bytes info;
    info.u32(40).i32(w).i32(h).u16(1).u16(16).u32(0).u32(0).u32(0).u32(0).u32(tableEntries).u32(0);
    for (uint32_t i = 0; i < tableEntries; ++i)
        info.u32(0x00FF00); // a green table, only a hint for palette devices
    const int stride = (w * 2 + 3) / 4 * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride / 2; ++x)
            bits->u16(x < w ? value : 0);
    return info;
}

} // namespace

TEST(MetafileGdiPixels, SixteenBitBitmapsAreFiveFiveFive)
{
    constexpr uint16_t Red555 = 0x7C00;
    for (uint32_t table : {0u, 16u}) {
        Bytes bits;
        const Bytes info = dib16(10, 10, Red555, table, &bits);
        // STRETCHDIBITS onto (10,5) 40 x 40.
        Bytes b;
        b.i32(0).i32(0).i32(0).i32(0).i32(10).i32(5).i32(0).i32(0).i32(10).i32(10);
        const uint32_t offBmi = 80, cbBmi = static_cast<uint32_t>(info.v.size());
        b.u32(offBmi).u32(cbBmi).u32(offBmi + cbBmi).u32(static_cast<uint32_t>(bits.v.size()));
        b.u32(0).u32(0xCC0020).i32(40).i32(40).raw(info.v).raw(bits.v);
        Emf emf = canvas();
        emf.record(81, b);
        const Raster r = compose(emf.bytes());
        EXPECT_EQ(at(r, 12, 7), RedPx) << table;
        EXPECT_EQ(at(r, 48, 43), RedPx) << table;

        // The same bitmap packed into Windows metafile records.
        Wmf wmf(0, 0, 100, 50, 96);
        wmf.record(
            0x0F43,
            Bytes().u32(0xCC0020).u16(0).u16(10).u16(10).u16(0).u16(0).u16(40).u16(40).u16(5).u16(10).raw(info.v).raw(
                bits.v)); // STRETCHDIB
        wmf.record(0x0B41,
                   Bytes().u32(0xCC0020).u16(10).u16(10).u16(0).u16(0).u16(20).u16(20).u16(5).u16(60).raw(info.v).raw(
                       bits.v)); // DIBSTRETCHBLT
        const Raster w = compose(wmf.bytes());
        for (int y = 5; y < 45; ++y)
            for (int x = 10; x < 50; ++x)
                ASSERT_EQ(at(w, x, y), RedPx) << table << " " << x << "," << y;
        EXPECT_EQ(at(w, 62, 7), RedPx) << table;
        EXPECT_EQ(at(w, 62, 23), RedPx) << table;
    }
}

TEST(MetafileGdiPixels, OldBitmapRowsArePaddedToSixteenBits)
{
    // A 20 x 2 monochrome bitmap: rows 4 bytes apart whatever WidthBytes (here 8) says.
    // Set bits take the background colour, clear bits the text colour.
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.record(0x0209, Bytes().u32(Red)).record(0x0201, Bytes().u32(Blue)); // text and background colours
    wmf.record(0x0922, Bytes()
                           .u32(0xCC0020)
                           .u16(0)
                           .u16(0)
                           .u16(2)
                           .u16(20)
                           .u16(10)
                           .u16(10) // BITBLT
                           .u16(0)
                           .u16(20)
                           .u16(2)
                           .u16(8)
                           .u8(1)
                           .u8(1)
                           .raw({0xFF, 0xF0, 0x00, 0x00, 0x00, 0x0F, 0xFF, 0x00}));
    wmf.brush(Green).select(0).rect(60, 30, 70, 40); // drawn after the bitmap
    const Raster r = compose(wmf.bytes());
    for (int x = 10; x < 30; ++x) {
        EXPECT_EQ(at(r, x, 10), x < 22 ? BluePx : RedPx) << x;
        EXPECT_EQ(at(r, x, 11), x < 22 ? RedPx : BluePx) << x;
    }
    EXPECT_EQ(at(r, 65, 35), GreenPx);
}

TEST(MetafileGdiPixels, NoRectOptionDrawsNoOpaqueBox)
{
    constexpr uint32_t Opaque = 2, NoRect = 0x100;
    auto emfText = [](uint32_t options) {
        Bytes rec;
        rec.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0);
        rec.i32(10).i32(40).u32(0).u32(76).u32(options).i32(0).i32(0).i32(100).i32(50).u32(0);
        Emf emf = canvas();
        emf.u32Record(25, Green).record(84, rec); // SETBKCOLOR, EXTTEXTOUTW
        return compose(emf.bytes());
    };
    EXPECT_EQ(at(emfText(Opaque), 50, 25), GreenPx);
    EXPECT_EQ(at(emfText(Opaque | NoRect), 50, 25), Magenta);

    Wmf wmf(0, 0, 100, 50, 96);
    wmf.record(0x0201, Bytes().u32(Green));
    wmf.record(0x0A32, Bytes().u16(40).u16(10).u16(0).u16(Opaque | NoRect).u16(0).u16(0).u16(100).u16(50));
    EXPECT_EQ(at(compose(wmf.bytes()), 50, 25), Magenta);
}

namespace {

// A font of `face` at 40 units in the character set given, then its text
// drawn by EXTTEXTOUTA (bytes) or EXTTEXTOUTW (UTF-16 units).
Raster symbolText(const char *faceName, uint8_t charset, bool wide, std::u16string_view units)
{
    Bytes font;
    font.u32(1).i32(-40).i32(0).i32(0).i32(0).i32(400).u8(0).u8(0).u8(0).u8(charset).u32(0);
    Bytes face;
    for (const char *p = faceName; *p; ++p)
        face.u16(static_cast<unsigned>(*p));
    face.pad(64 - face.v.size());
    font.raw(face.v);
    Bytes rec;
    rec.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0);
    rec.i32(30).i32(5).u32(static_cast<uint32_t>(units.size())).u32(76).u32(0).i32(0).i32(0).i32(0).i32(0).u32(0);
    for (const char16_t unit : units)
        if (wide)
            rec.u16(unit);
        else
            rec.u8(static_cast<uint8_t>(unit));
    rec.pad((4 - rec.v.size() % 4) % 4);
    Emf emf = canvas();
    emf.record(82, font).select(1).u32Record(18, 1); // transparent background
    emf.record(wide ? 84 : 83, rec);
    return compose(emf.bytes());
}

Raster symbolText(const char *faceName, uint8_t charset, bool wide, uint16_t code)
{
    const char16_t unit = code;
    return symbolText(faceName, charset, wide, std::u16string_view(&unit, 1));
}

int inkedPixels(const Raster &r)
{
    int inked = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            inked += at(r, x, y) != Magenta;
    return inked;
}

bool sameRaster(const Raster &a, const Raster &b)
{
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), a.stride()) != 0)
            return false;
    return true;
}

} // namespace

TEST(MetafileGdiPixels, SymbolFontCodesDrawTheirSymbols)
{
    constexpr uint8_t Ansi = 0, SymbolCharset = 2;
    const Raster beta = symbolText("Times New Roman", Ansi, true, 0x03B2);
    ASSERT_GT(inkedPixels(beta), 50);
    // 'b' (0x62) of a symbol font is beta, as a byte and as the private-use code 0xF062.
    EXPECT_TRUE(sameRaster(symbolText("Symbol", SymbolCharset, false, 'b'), beta));
    EXPECT_TRUE(sameRaster(symbolText("Symbol", SymbolCharset, true, 0xF062), beta));
    EXPECT_FALSE(sameRaster(symbolText("Times New Roman", Ansi, false, 'b'), beta));
}

// The dingbat faces are known by name, whatever character set the font
// claims, and draw the Unicode character each code stands for.
TEST(MetafileGdiPixels, DingbatFaceCodesDrawTheCharactersTheyStandFor)
{
    constexpr uint8_t Ansi = 0, SymbolCharset = 2;
    struct Case {
        const char *face;
        uint8_t charset;
        bool wide;
        uint16_t code;
        std::u16string_view character;
    };
    const Case cases[] = {
        {"Wingdings", SymbolCharset, false, 'J', u"\u263A"},         // smiling face
        {"Wingdings", Ansi, false, 0x80, u"\U0001F10B"},             // circled digit zero, not the euro sign
        {"Wingdings 2", SymbolCharset, true, 0xF050, u"\U0001F5F8"}, // light check mark
        {"Wingdings 3", SymbolCharset, true, '!', u"\u2B60"},        // leftwards triangle-headed arrow
        {"Webdings", SymbolCharset, false, '!', u"\U0001F577"},      // spider
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.face) + " code " + std::to_string(c.code));
        const Raster want = symbolText("Symbola", Ansi, true, c.character);
        ASSERT_GT(inkedPixels(want), 50);
        EXPECT_TRUE(sameRaster(symbolText(c.face, c.charset, c.wide, c.code), want));
    }
    // A code the face has no character for is left blank.
    EXPECT_EQ(inkedPixels(symbolText("Wingdings 2", SymbolCharset, false, 0xFF)), 0);
}

// STROKEANDFILLPATH closes a figure left open before stroking it, where
// STROKEPATH leaves it open.
TEST(MetafileGdiPixels, StrokeAndFillPathClosesOpenFigures)
{
    auto path = [](uint32_t record, bool close) {
        Emf emf = canvas();
        emf.pen(1, 0, 3, Red).select(1).brush(2, Green).select(2);
        emf.record(emr::BeginPath).pointRecord(emr::MoveTo, 10, 10).pointRecord(emr::LineTo, 80, 12);
        emf.pointRecord(emr::LineTo, 40, 40);
        if (close)
            emf.record(emr::CloseFigure);
        emf.pointRecord(emr::MoveTo, 85, 5).pointRecord(emr::LineTo, 95, 45).pointRecord(emr::LineTo, 85, 45);
        if (close)
            emf.record(emr::CloseFigure);
        emf.record(emr::EndPath).record(record, Bytes().i32(0).i32(0).i32(0).i32(0));
        return compose(emf.bytes());
    };
    // The closing edges draw pixels of their own.
    ASSERT_FALSE(sameRaster(path(emr::StrokePath, false), path(emr::StrokePath, true)));
    EXPECT_TRUE(sameRaster(path(emr::StrokeAndFillPath, false), path(emr::StrokeAndFillPath, true)));
}

TEST(MetafileGdiPixels, DeepSavesRestoreByNumber)
{
    // 6000 saves, beyond the states kept: save 2000 still has the red brush.
    constexpr uint32_t SaveDc = 33, RestoreDc = 34;
    Emf emf = canvas();
    emf.brush(1, Red).brush(2, Blue).select(1).nullPen();
    for (int i = 0; i < 3000; ++i)
        emf.record(SaveDc);
    emf.select(2);
    for (int i = 0; i < 3000; ++i)
        emf.record(SaveDc);
    emf.rect(0, 0, 10, 10);
    emf.record(RestoreDc, Bytes().i32(2000)).rect(20, 0, 30, 10);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 5, 5), BluePx);
    EXPECT_EQ(at(r, 25, 5), RedPx);
}

TEST(MetafileGdiPixels, PlaybackStopsOnceItsDrawingBudgetIsSpent)
{
    // Full-picture fills without end: what was drawn stays, the rest is not played.
    Emf emf = canvas();
    emf.brush(1, Red).select(1).nullPen();
    for (int i = 0; i < 100000; ++i)
        emf.rect(0, 0, 100, 50);
    emf.brush(2, Blue).select(2).rect(0, 0, 10, 10);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 50, 25), RedPx);
    EXPECT_EQ(at(r, 5, 5), RedPx);
}

namespace {

using Pixels = std::set<std::pair<int, int>>;

// The pixels of `picture` that are not magenta.
Pixels inked(const Raster &r)
{
    Pixels out;
    for (int y = 0; y < r.height() - TopBandHeight; ++y)
        for (int x = 0; x < r.width(); ++x)
            if (!(at(r, x, y) == Magenta))
                out.insert({x, y});
    return out;
}

std::string listed(const Pixels &p)
{
    std::string s;
    for (auto [x, y] : p)
        s += format("(%d,%d)", x, y);
    return s;
}

// One line in the default pen on a 200 x 50 picture.
Pixels lineAlone(int x0, int y0, int x1, int y1)
{
    Emf emf(20000, 5000, 1000, 1000);
    emf.pointRecord(emr::MoveTo, x0, y0).pointRecord(emr::LineTo, x1, y1);
    return inked(compose(emf.bytes()));
}

} // namespace

TEST(MetafileGdiPixels, HairlinesLightTheNearestPixelOfEachColumnOrRow)
{
    struct Case {
        int x0, y0, x1, y1;
        Pixels want;
    };
    const Case cases[] = {
        {2, 2, 8, 2, {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}}},
        {8, 2, 2, 2, {{8, 2}, {7, 2}, {6, 2}, {5, 2}, {4, 2}, {3, 2}}},
        {2, 2, 2, 6, {{2, 2}, {2, 3}, {2, 4}, {2, 5}}},
        {2, 6, 2, 2, {{2, 6}, {2, 5}, {2, 4}, {2, 3}}},
        {0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {4, 4, 0, 0, {{4, 4}, {3, 3}, {2, 2}, {1, 1}}},
        // Halfway between two pixels the upper one (across) or the left one (down) is lit, whichever way the line runs.
        {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {4, 1, 0, 0, {{4, 1}, {3, 1}, {2, 0}, {1, 0}}},
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},
        {1, 4, 0, 0, {{1, 4}, {1, 3}, {0, 2}, {0, 1}}},
        {5, 5, 5, 5, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lineAlone(c.x0, c.y0, c.x1, c.y1), c.want) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;

    // A line of slope 1/3 from the middle into each of the eight octants: the
    // pixels of (0,0)-(6,2) turned the same way.
    const Pixels base = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}};
    for (int sx : {1, -1})
        for (int sy : {1, -1})
            for (bool steep : {false, true}) {
                Pixels want;
                for (auto [u, v] : base)
                    want.insert(steep ? std::pair{100 + sx * v, 25 + sy * u} : std::pair{100 + sx * u, 25 + sy * v});
                const int dx = steep ? 2 : 6, dy = steep ? 6 : 2;
                const Pixels got = lineAlone(100, 25, 100 + sx * dx, 25 + sy * dy);
                EXPECT_EQ(got, want) << sx << " " << sy << " " << steep << ": " << listed(got);
            }

    // A long shallow line steps down where the line crosses each half row and
    // reaches its last row; (95, 19.5) lies halfway and takes the upper pixel.
    Pixels want;
    for (int x = 10; x < 180; ++x)
        want.insert({x, x <= 38 ? 18 : x <= 95 ? 19 : x <= 151 ? 20 : 21});
    EXPECT_EQ(lineAlone(10, 18, 180, 21), want);
}

TEST(MetafileGdiPixels, HairlinesFromBeyondAnyDeviceCoordinateCountTheirPixels)
{
    // Starts too far for a 64-bit pixel count (a huge world scale): the line
    // still counts its pixels forward from its start, for the dash phase,
    // and lights its row or column across the window to its end.
    const QRect window(0, 0, 100, 20);
    for (const double far : {1e19, -1e19, 3.5e26, -1e300})
        for (const bool across : {true, false}) {
            const double end = far > 0 ? -50 : 50;
            const QPointF a = across ? QPointF(far, 10) : QPointF(10, far),
                          b = across ? QPointF(end, 10) : QPointF(10, end);
            const imaging::metafile::Hairline line(a, b, window);
            EXPECT_GT(line.length(), 0) << far << " " << across;
            EXPECT_GE(line.firstVisible(), 0) << far << " " << across;
            EXPECT_LE(line.firstVisible() + line.visible(), line.length()) << far << " " << across;
            int64_t visited = 0;
            line.forEach([&](int x, int y, int64_t k) {
                EXPECT_EQ(across ? y : x, 10);
                EXPECT_TRUE(k >= 0 && k < line.length()) << far << " " << across << " " << k;
                visited += window.contains(x, y);
            });
            EXPECT_EQ(visited, across ? (far > 0 ? 100 : 50) : 20) << far << " " << across;
        }
}

TEST(MetafileGdiPixels, PolylineCornersAreDrawnOnce)
{
    // With an exclusive-or pen a pixel drawn twice would show the background again.
    constexpr uint32_t R2XorPen = 7;
    Emf emf = canvas();
    emf.pen(1, 0, 1, 0xFFFFFF).select(1).u32Record(emr::SetRop2, R2XorPen);
    emf.polygon16({{10, 10}, {30, 10}, {30, 20}, {10, 20}}, emr::Polyline16);
    const Raster r = compose(emf.bytes());
    for (auto [x, y] : {std::pair{10, 10}, {29, 10}, {30, 10}, {30, 11}, {30, 19}, {29, 20}, {11, 20}})
        EXPECT_EQ(at(r, x, y), GreenPx) << x << "," << y; // white ^ magenta
    EXPECT_EQ(at(r, 10, 20), Magenta);                    // the last point is not drawn
    EXPECT_EQ(inked(r).size(), 20u + 10u + 20u);
}

TEST(MetafileGdiPixels, OnePixelStyledPensUsePixelPatterns)
{
    // Pens of width 0 or 1 from either kind of record: dash 18 on 6 off, dot
    // 3/3, dash-dot 9/6/3/6, dash-dot-dot 9/3/3/3/3/3 pixels; the gaps are
    // left alone in transparent mode. A line that starts left of the picture
    // (by a little, or by more than the far cut) comes in at the phase of all
    // the pixels before it, as the reference draws it.
    constexpr uint32_t Transparent = 1;
    struct Case {
        uint32_t style;
        std::vector<int> runs;
        int start = 0; // x of the first point
    };
    const Case cases[] = {{1, {18, 6}},        {2, {3, 3}},
                          {3, {9, 6, 3, 6}},   {4, {9, 3, 3, 3, 3, 3}},
                          {1, {18, 6}, -1001}, {3, {9, 6, 3, 6}, -(1 << 23) - 7}};
    for (const Case &c : cases) {
        std::vector<bool> pattern;
        for (size_t i = 0; i < c.runs.size(); ++i)
            pattern.insert(pattern.end(), static_cast<size_t>(c.runs[i]), i % 2 == 0);
        std::vector<bool> want;
        for (int64_t k = -c.start; want.size() < 100; ++k)
            want.push_back(pattern[static_cast<size_t>(k % static_cast<int64_t>(pattern.size()))]);
        for (int kind = 0; kind < 3; ++kind) {
            Emf emf = canvas();
            emf.u32Record(emr::SetBkMode, Transparent);
            if (kind < 2) {
                emf.pen(1, c.style, kind, Red);
            } else { // a cosmetic pen of the extended record
                emf.record(
                    emr::ExtCreatePen,
                    Bytes().u32(1).u32(0).u32(0).u32(0).u32(0).u32(c.style).u32(1).u32(0).u32(Red).u32(0).u32(0));
            }
            emf.select(1);
            // A polyline: the pattern runs on round the corner.
            if (c.start == 0)
                emf.polygon16({{0, 5}, {60, 5}, {60, 45}}, emr::Polyline16);
            else
                emf.record(emr::Polyline,
                           rectParams(0, 0, 0, 0).u32(3).i32(c.start).i32(5).i32(60).i32(5).i32(60).i32(45));
            const Raster r = compose(emf.bytes());
            for (int k = 0; k < 100; ++k) {
                const int x = k < 60 ? k : 60, y = k < 60 ? 5 : 5 + (k - 60);
                EXPECT_EQ(at(r, x, y), want[static_cast<size_t>(k)] ? RedPx : Magenta)
                    << "style " << c.style << " from " << c.start << " kind " << kind << " pixel " << k;
            }
        }
    }

    // In opaque mode (the default) the gaps take the background colour.
    Emf emf = canvas();
    emf.record(0x19 /* SETBKCOLOR */, Bytes().u32(Blue));
    emf.pen(1, 1, 1, Red).select(1).pointRecord(emr::MoveTo, 0, 5).pointRecord(emr::LineTo, 48, 5);
    const Raster r = compose(emf.bytes());
    for (int x = 0; x < 48; ++x)
        EXPECT_EQ(at(r, x, 5), x % 24 < 18 ? RedPx : BluePx) << x;
}

TEST(MetafileGdiPixels, OldStylePensWiderThanAUnitAreSolidAndRound)
{
    // CREATEPEN and CREATEPENINDIRECT at five pixels a unit, in transparent
    // mode: from two units wide a dashed style draws solid, and the end-cap
    // and join bits of the style are not looked at (the ends stay round).
    constexpr uint32_t Dash = 1, FlatEnds = 0x200, MitreJoins = 0x2000;
    for (int width : {2, 3}) {
        for (uint32_t style : {Dash, Dash | FlatEnds | MitreJoins}) {
            Emf emf = canvas();
            emf.u32Record(emr::SetMapMode, 8)
                .record(emr::SetWindowExt, Bytes().i32(20).i32(10))
                .record(emr::SetViewportExt, Bytes().i32(100).i32(50));
            emf.u32Record(18, 1).pen(1, style, width, Red).select(1);
            emf.pointRecord(emr::MoveTo, 2, 5).pointRecord(emr::LineTo, 18, 5);
            Wmf wmf(0, 0, 100, 50, 96);
            wmf.record(0x020C, Bytes().u16(10).u16(20)); // SETWINDOWEXT
            wmf.record(0x0102, Bytes().u16(1)).pen(static_cast<uint16_t>(style), static_cast<int16_t>(width), Red);
            wmf.select(0).yx(0x0214, 2, 5).yx(0x0213, 18, 5);
            const int half = width * 5 / 2;
            for (const auto &[what, bytes] : {std::pair{"emf", emf.bytes()}, {"wmf", wmf.bytes()}}) {
                const Raster r = compose(bytes);
                for (int y = 25 - half + 1; y < 25 + half - 1; ++y)
                    for (int x = 10; x < 90; ++x)
                        EXPECT_EQ(at(r, x, y), RedPx)
                            << what << " width " << width << " style " << style << " at " << x << "," << y;
                // A round end reaches past the end point along the line, but not at the band's edge.
                EXPECT_EQ(at(r, 90 + half - 1, 25), RedPx) << what << " width " << width << " style " << style;
                EXPECT_EQ(at(r, 90 + half - 1, 25 - half + 1), Magenta)
                    << what << " width " << width << " style " << style;
            }
        }
    }
}

TEST(MetafileGdiPixels, InsideFramePensKeepWithinTheBox)
{
    // A PS_INSIDEFRAME pen six pixels wide on the box (55,5)-(85,35): the
    // frame's outer edge lies on the box (its right and bottom edges
    // included in an enhanced metafile), the brush fills what is inside.
    constexpr uint16_t InsideFrame = 6;
    Emf emf = canvas();
    emf.pen(1, InsideFrame, 6, Red).select(1).brush(2, Green).select(2).rect(55, 5, 85, 35).ellipse(5, 5, 45, 45);
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.pen(InsideFrame, 6, Red).select(0).brush(Green).select(1).rect(55, 5, 85, 35);
    wmf.record(0x0418, Bytes().u16(45).u16(45).u16(5).u16(5)); // ELLIPSE
    for (const auto &[what, bytes] : {std::pair{"emf", emf.bytes()}, {"wmf", wmf.bytes()}}) {
        const Raster r = compose(bytes);
        const int last = std::string(what) == "emf" ? 85 : 84;
        for (int x = 50; x < 90; ++x) {
            const Rgb want = x < 55 || x > last ? Magenta : x <= 60 || x >= last - 5 ? RedPx : GreenPx;
            EXPECT_EQ(at(r, x, 20), want) << what << " x " << x;
        }
        for (int y = 0; y < 45; ++y) {
            const Rgb want = y < 5 || y > last - 50 ? Magenta : y <= 10 || y >= last - 55 ? RedPx : GreenPx;
            EXPECT_EQ(at(r, 70, y), want) << what << " y " << y;
        }
        // The ellipse keeps within its box (5,5)-(45,45) too.
        for (int k = 0; k < 50; ++k) {
            for (auto [x, y] : {std::pair{4, k}, {45, k}, {k, 4}, {k, 45}})
                EXPECT_EQ(at(r, x, y), Magenta) << what << " at " << x << "," << y;
        }
        EXPECT_EQ(at(r, 5, 25), RedPx) << what;
        EXPECT_EQ(at(r, 25, 5), RedPx) << what;
    }
}

TEST(MetafileGdiPixels, WorkOutsideThePictureCostsLittleOfTheBudget)
{
    // One record each, most of it far below the picture but within reach of
    // the rasteriser: what lies on the picture is drawn.
    auto far = [](uint32_t type, std::vector<std::pair<int, int>> pts) {
        for (int i = 0; i < 60000; ++i)
            pts.push_back({100 - i * 100 / 60000, i % 2 ? 1000 : 4000});
        Bytes b;
        b.i32(0).i32(0).i32(0).i32(0).u32(static_cast<uint32_t>(pts.size()));
        for (auto [x, y] : pts)
            b.i32(x).i32(y);
        Emf emf = canvas();
        emf.brush(1, Red).select(1).nullPen();
        if (type == emr::Polyline)
            emf.record(95,
                       Bytes().u32(2).u32(0).u32(0).u32(0).u32(0).u32(0x10000).u32(9).u32(0).u32(Blue).u32(0).u32(0))
                .select(2); // a geometric pen 9 pixels wide
        emf.record(type, b);
        return compose(emf.bytes());
    };
    const Raster filled = far(emr::Polygon, {{0, 0}, {100, 0}});
    EXPECT_EQ(at(filled, 0, 0), RedPx);
    EXPECT_EQ(at(filled, 50, 25), RedPx);
    EXPECT_EQ(at(filled, 99, 49), RedPx);
    const Raster stroked = far(emr::Polyline, {{0, 25}, {100, 25}});
    EXPECT_EQ(at(stroked, 50, 21), BluePx);
    EXPECT_EQ(at(stroked, 50, 29), BluePx);
    EXPECT_EQ(at(stroked, 50, 19), Magenta);
}

TEST(MetafileGdiPixels, RepeatedFullPictureBlitsStillSpendTheBudget)
{
    // A 2 x 2 red bitmap stretched over the whole picture without end.
    Bytes info;
    info.u32(40).i32(2).i32(2).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    const std::vector<uint8_t> bits = {0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    Bytes blit;
    blit.i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(2).i32(2);
    blit.u32(80).u32(40).u32(120).u32(static_cast<uint32_t>(bits.size())).u32(0).u32(0xCC0020).i32(100).i32(50);
    blit.raw(info.v).raw(bits);
    Emf emf = canvas();
    for (int i = 0; i < 20000; ++i)
        emf.record(81, blit);
    emf.brush(1, Blue).select(1).rect(0, 0, 10, 10);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 50, 25), RedPx);
    EXPECT_EQ(at(r, 5, 5), RedPx); // never reached
}

TEST(MetafileGdiPixels, OldBitmapPatternBrushesFillWithTheirPattern)
{
    // An 8 x 8 monochrome checker: clear bits take the text colour and set
    // bits the background colour in force when the brush fills.
    Bytes brush;
    brush.u16(0).u16(8).u16(8).u16(2).u8(1).u8(1).u32(0);
    for (int i = 0; i < 18; ++i)
        brush.u8(0);
    for (int y = 0; y < 8; ++y)
        brush.u8(y % 2 ? 0x55 : 0xAA).u8(0);
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.record(0x01F9, brush).select(0);
    wmf.record(0x0209, Bytes().u32(Red)).record(0x0201, Bytes().u32(Blue)); // text and background colours
    wmf.pen(5, 0, 0).select(1).rect(8, 8, 40, 24);                          // no pen: a pixel less each way
    const Raster r = compose(wmf.bytes());
    for (int y = 8; y < 23; ++y)
        for (int x = 8; x < 39; ++x)
            EXPECT_EQ(at(r, x, y), (x + y) % 2 == 0 ? BluePx : RedPx) << x << "," << y;
    EXPECT_EQ(at(r, 39, 10), Magenta);
    EXPECT_EQ(at(r, 10, 23), Magenta);
}

TEST(MetafileGdiPixels, HairlinesKeepToAClipOfManyRectangles)
{
    Emf emf = canvas();
    emf.record(emr::ExcludeClipRect, rectParams(40, 0, 60, 50)).record(emr::ExcludeClipRect, rectParams(20, 8, 25, 12));
    emf.pointRecord(emr::MoveTo, 0, 10).pointRecord(emr::LineTo, 100, 10);
    emf.pointRecord(emr::MoveTo, 0, 30).pointRecord(emr::LineTo, 100, 40); // across bands of the region
    const Raster r = compose(emf.bytes());
    for (int x = 0; x < 100; ++x) {
        const bool shown = x < 40 || x >= 60;
        EXPECT_EQ(at(r, x, 10), shown && (x < 20 || x >= 25) ? BlackPx : Magenta) << x;
        const int y = 30 + (x * 10 + 50) / 100 - ((x * 10) % 100 == 50 ? 1 : 0); // nearest row, halfway up
        EXPECT_EQ(at(r, x, y), shown ? BlackPx : Magenta) << x;
    }
}

namespace {

// The sixteen binary raster operations by their names' meaning, pen p over destination d.
uint8_t namedRop2(int code, uint8_t p, uint8_t d)
{
    switch (code) {
    case 1: return 0;                               // R2_BLACK
    case 2: return static_cast<uint8_t>(~(p | d));  // R2_NOTMERGEPEN
    case 3: return static_cast<uint8_t>(d & ~p);    // R2_MASKNOTPEN
    case 4: return static_cast<uint8_t>(~p);        // R2_NOTCOPYPEN
    case 5: return static_cast<uint8_t>(p & ~d);    // R2_MASKPENNOT
    case 6: return static_cast<uint8_t>(~d);        // R2_NOT
    case 7: return static_cast<uint8_t>(p ^ d);     // R2_XORPEN
    case 8: return static_cast<uint8_t>(~(p & d));  // R2_NOTMASKPEN
    case 9: return static_cast<uint8_t>(p & d);     // R2_MASKPEN
    case 10: return static_cast<uint8_t>(~(p ^ d)); // R2_NOTXORPEN
    case 11: return d;                              // R2_NOP
    case 12: return static_cast<uint8_t>(d | ~p);   // R2_MERGENOTPEN
    case 13: return p;                              // R2_COPYPEN
    case 14: return static_cast<uint8_t>(p | ~d);   // R2_MERGEPENNOT
    case 15: return static_cast<uint8_t>(p | d);    // R2_MERGEPEN
    default: return 255;                            // R2_WHITE
    }
}

Rgb namedRop2(int code, Rgb p, Rgb d)
{
    return {namedRop2(code, p.r, d.r), namedRop2(code, p.g, d.g), namedRop2(code, p.b, d.b)};
}

uint32_t colourRef(Rgb c) { return metafile_test::rgb(c.r, c.g, c.b); }

} // namespace

TEST(MetafileGdiPixels, AllSixteenBinaryRasterOperations)
{
    // Column i (x 6i..6i+5) draws under mode i+1 over the background: a
    // filled rectangle (rows 2-8), a line three pixels wide (row 20) and a
    // one-pixel line (row 30). The second pair of colours has every
    // combination of pen and destination bits, so each mode gives its own result.
    constexpr uint16_t MetaSetRop2 = 0x0104;
    const std::pair<Rgb, Rgb> pairs[] = {{Rgb{255, 128, 0}, Rgb{0, 255, 255}},
                                         {Rgb{0xCC, 0x33, 0xCC}, Rgb{0xAA, 0xAA, 0x55}}};
    for (const auto &[pen, back] : pairs) {
        Emf emf = canvas();
        emf.brush(1, colourRef(back)).select(1).nullPen().rect(0, 0, 100, 50);
        emf.brush(2, colourRef(pen)).pen(3, 0, 3, colourRef(pen)).pen(4, 0, 1, colourRef(pen)).select(2);
        Wmf wmf(0, 0, 100, 50, 96);
        wmf.brush(colourRef(back)).select(0).pen(5, 0, 0).select(1).rect(0, 0, 100, 50);         // slots 0, 1
        wmf.brush(colourRef(pen)).select(2).pen(0, 3, colourRef(pen)).pen(0, 1, colourRef(pen)); // slots 2, 3, 4
        for (int i = 0; i < 16; ++i) {
            const int x = 6 * i;
            emf.u32Record(emr::SetRop2, static_cast<uint32_t>(i + 1)).nullPen().rect(x, 2, x + 5, 9);
            emf.select(3).pointRecord(emr::MoveTo, x + 1, 20).pointRecord(emr::LineTo, x + 3, 20);
            emf.select(4).pointRecord(emr::MoveTo, x, 30).pointRecord(emr::LineTo, x + 5, 30);
            wmf.record(MetaSetRop2, Bytes().u16(static_cast<uint16_t>(i + 1))).select(1).rect(x, 2, x + 5, 9);
            wmf.select(3).yx(0x0214, x + 1, 20).yx(0x0213, x + 3, 20);
            wmf.select(4).yx(0x0214, x, 30).yx(0x0213, x + 5, 30);
        }
        for (const auto &[what, bytes] : {std::pair{"emf", emf.bytes()}, {"wmf", wmf.bytes()}}) {
            const Raster r = compose(bytes);
            for (int i = 0; i < 16; ++i) {
                const Rgb want = namedRop2(i + 1, pen, back);
                const int x = 6 * i;
                for (auto [px, py] : {std::pair{x + 2, 5}, {x + 2, 19}, {x + 2, 20}, {x + 2, 21}, {x + 2, 30}})
                    EXPECT_EQ(at(r, px, py), want) << what << " mode " << i + 1 << " at " << px << "," << py;
                EXPECT_EQ(at(r, x + 2, 31), back) << what << " mode " << i + 1;
            }
        }
    }
}

namespace {

// EXTSELECTCLIPRGN of the rectangles given (device pixels here) with `mode`.
Bytes clipRegion(const std::vector<std::array<int, 4>> &rects, uint32_t mode)
{
    Bytes data;
    data.u32(32).u32(1).u32(static_cast<uint32_t>(rects.size())).u32(static_cast<uint32_t>(rects.size() * 16));
    data.i32(0).i32(0).i32(100).i32(50);
    for (const auto &r : rects)
        data.i32(r[0]).i32(r[1]).i32(r[2]).i32(r[3]);
    return Bytes().u32(static_cast<uint32_t>(data.v.size())).u32(mode).raw(data.v);
}

bool inRects(const std::vector<std::array<int, 4>> &rects, int x, int y)
{
    for (const auto &r : rects)
        if (x >= r[0] && x < r[2] && y >= r[1] && y < r[3])
            return true;
    return false;
}

} // namespace

TEST(MetafileGdiPixels, ClipRegionsWhoseRectanglesShareRows)
{
    // Rectangles that share rows, in the order a file may give them, combined
    // by every mode with a clip that overlaps both.
    constexpr uint32_t RgnAnd = 1, RgnOr = 2, RgnXor = 3, RgnDiff = 4;
    const std::vector<std::array<int, 4>> region = {{2, 2, 10, 10}, {12, 5, 20, 18}};
    const std::vector<std::array<int, 4>> first = {{5, 0, 15, 8}, {0, 15, 30, 16}};
    for (uint32_t mode : {RgnAnd, RgnOr, RgnXor, RgnDiff, RgnCopy}) {
        Emf emf = canvas();
        if (mode != RgnCopy)
            emf.record(emr::ExtSelectClipRgn, clipRegion(first, RgnCopy));
        emf.record(emr::ExtSelectClipRgn, clipRegion(region, mode));
        emf.brush(1, Black).select(1).nullPen().rect(0, 0, 100, 50);
        const Raster r = compose(emf.bytes());
        int count = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool a = inRects(first, x, y), b = inRects(region, x, y);
                const bool want = mode == RgnAnd    ? a && b
                                  : mode == RgnOr   ? a || b
                                  : mode == RgnXor  ? a != b
                                  : mode == RgnDiff ? a && !b
                                                    : b;
                count += want;
                EXPECT_EQ(at(r, x, y), want ? BlackPx : Magenta) << "mode " << mode << " at " << x << "," << y;
            }
        if (mode == RgnCopy) {
            EXPECT_EQ(count, 168);
        }
    }
}

TEST(MetafileGdiPixels, PolygonsFillThePixelsWhoseCornerPointIsInside)
{
    // A NULL-pen triangle (2,2) (18,5) (6,17): pixel (x, y) is filled when
    // the point (x, y) is inside, left and top edges in, right and bottom out.
    const std::map<int, std::pair<int, int>> rows = {
        {3, {3, 7}},   {4, {3, 12}},  {5, {3, 17}},  {6, {4, 16}}, {7, {4, 15}}, {8, {4, 14}}, {9, {4, 13}},
        {10, {5, 12}}, {11, {5, 11}}, {12, {5, 10}}, {13, {5, 9}}, {14, {6, 8}}, {15, {6, 7}}, {16, {6, 6}}};
    const std::vector<std::pair<int, int>> triangle = {{2, 2}, {18, 5}, {6, 17}};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (uint32_t fillMode : {1u, 2u}) {
        const std::string suffix = fillMode == 1 ? " alternate" : " winding";
        Emf polygon = canvas();
        polygon.u32Record(emr::SetPolyFillMode, fillMode).brush(1, Black).select(1).nullPen().polygon16(triangle);
        files.push_back({"polygon" + suffix, polygon.bytes()});
        Emf poly = canvas();
        Bytes pp;
        pp.i32(0).i32(0).i32(0).i32(0).u32(1).u32(3).u32(3);
        for (auto [x, y] : triangle)
            pp.u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y));
        poly.u32Record(emr::SetPolyFillMode, fillMode)
            .brush(1, Black)
            .select(1)
            .nullPen()
            .record(emr::PolyPolygon16, pp);
        files.push_back({"polypolygon" + suffix, poly.bytes()});
        Emf path = canvas();
        path.u32Record(emr::SetPolyFillMode, fillMode).brush(1, Black).select(1).record(emr::BeginPath);
        path.polygon16(triangle).record(emr::EndPath).record(emr::FillPath, rectParams(0, 0, 0, 0));
        files.push_back({"path" + suffix, path.bytes()});
        Wmf wmf(0, 0, 100, 50, 96);
        wmf.record(0x0106, Bytes().u16(static_cast<uint16_t>(fillMode))); // SETPOLYFILLMODE
        wmf.brush(Black).select(0).pen(5, 0, 0).select(1);
        wmf.record(0x0324, Bytes().u16(3).u16(2).u16(2).u16(18).u16(5).u16(6).u16(17));
        files.push_back({"wmf" + suffix, wmf.bytes()});
    }
    for (const auto &[what, bytes] : files) {
        const Raster r = compose(bytes);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const auto row = rows.find(y);
                const bool in = row != rows.end() && x >= row->second.first && x <= row->second.second;
                EXPECT_EQ(at(r, x, y), in ? BlackPx : Magenta) << what << " at " << x << "," << y;
            }
    }
}

TEST(MetafileGdiPixels, ABoxTooSmallForAnInsideIsAllBorder)
{
    // 100 adjacent 1 x 1 rectangles with a red one-pixel pen and a green
    // brush: a red block, one pixel larger in an enhanced metafile, whose
    // outlined rectangles take their right and bottom edges.
    Emf emf = canvas();
    emf.pen(1, 0, 1, Red).select(1).brush(2, Green).select(2);
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.pen(0, 1, Red).select(0).brush(Green).select(1);
    for (int y = 20; y < 30; ++y)
        for (int x = 20; x < 30; ++x) {
            emf.rect(x, y, x + 1, y + 1);
            wmf.rect(x, y, x + 1, y + 1);
        }
    for (const auto &[what, bytes] : {std::pair{"emf", emf.bytes()}, {"wmf", wmf.bytes()}}) {
        const Raster r = compose(bytes);
        const int end = std::string(what) == "emf" ? 31 : 30;
        for (int y = 18; y < 33; ++y)
            for (int x = 18; x < 33; ++x) {
                const bool in = x >= 20 && x < end && y >= 20 && y < end;
                EXPECT_EQ(at(r, x, y), in ? RedPx : Magenta) << what << " at " << x << "," << y;
            }
    }
}

TEST(MetafileGdiPixels, MirroredBlitsKeepTheirStartPixel)
{
    // A 2 x 2 bitmap, bottom row red, top row blue, stretched onto 8 x 16
    // pixels: at (5, 20) with height -16 it covers rows 5-20, upside down
    // (red 5-12, blue 13-20); at (40, 4) with width -8 it covers columns 33-40.
    Bytes info;
    info.u32(40).i32(2).i32(2).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    const std::vector<uint8_t> bits = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0};
    auto stretch = [&](int x, int y, int w, int h) {
        Bytes b;
        b.i32(0).i32(0).i32(0).i32(0).i32(x).i32(y).i32(0).i32(0).i32(2).i32(2);
        b.u32(80).u32(40).u32(120).u32(static_cast<uint32_t>(bits.size())).u32(0).u32(0xCC0020).i32(w).i32(h);
        return b.raw(info.v).raw(bits);
    };
    Emf emf = canvas();
    emf.record(81, stretch(5, 20, 8, -16)).record(81, stretch(40, 4, -8, 16));
    Wmf wmf(0, 0, 100, 50, 96);
    auto wmfStretch = [&](int x, int y, int w, int h) { // STRETCHDIB
        return Bytes()
            .u32(0xCC0020)
            .u16(0)
            .u16(2)
            .u16(2)
            .u16(0)
            .u16(0)
            .u16(static_cast<uint16_t>(h))
            .u16(static_cast<uint16_t>(w))
            .u16(static_cast<uint16_t>(y))
            .u16(static_cast<uint16_t>(x))
            .raw(info.v)
            .raw(bits);
    };
    wmf.record(0x0F43, wmfStretch(5, 20, 8, -16)).record(0x0F43, wmfStretch(40, 4, -8, 16));
    for (const auto &[what, bytes] : {std::pair{"emf", emf.bytes()}, {"wmf", wmf.bytes()}}) {
        const Raster r = compose(bytes);
        for (int y = 2; y < 24; ++y)
            for (int x = 2; x < 45; ++x) {
                Rgb want = Magenta;
                if (x >= 5 && x <= 12 && y >= 5 && y <= 20)
                    want = y <= 12 ? RedPx : BluePx;
                if (x >= 33 && x <= 40 && y >= 4 && y <= 19)
                    want = y <= 11 ? BluePx : RedPx;
                EXPECT_EQ(at(r, x, y), want) << what << " at " << x << "," << y;
            }
    }
}

namespace {

// A picture's pixels from (1, 1) as characters: R red, G green, . untouched.
std::vector<std::string> pixelArt(const Raster &r, int w, int h)
{
    std::vector<std::string> rows;
    for (int y = 1; y < 1 + h; ++y) {
        std::string row;
        for (int x = 1; x < 1 + w; ++x) {
            const Rgb p = at(r, x, y);
            row += p == RedPx ? 'R' : p == GreenPx ? 'G' : p == Magenta ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// An ellipse (corner width 0) or round rectangle at (2, 2), w x h, on a red
// one-pixel pen and a green brush, or without a pen.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> boxShapeFiles(int w, int h, int cw, int ch, bool pen)
{
    Emf emf(13000, 9000, 1000, 1000);
    emf.brush(1, Green).select(1);
    Wmf wmf(0, 0, 130, 90, 96);
    wmf.brush(Green).select(0);
    if (pen) {
        emf.pen(2, 0, 1, Red).select(2);
        wmf.pen(0, 1, Red).select(1);
    } else {
        emf.nullPen();
        wmf.pen(5, 0, 0).select(1);
    }
    const int l = 2, t = 2, r = 2 + w, b = 2 + h;
    if (cw == 0) {
        emf.ellipse(l, t, r, b);
        wmf.record(0x0418, Bytes().u16(b).u16(r).u16(t).u16(l));
    } else {
        emf.record(emr::RoundRect, rectParams(l, t, r, b).i32(cw).i32(ch));
        wmf.record(0x061C, Bytes().u16(ch).u16(cw).u16(b).u16(r).u16(t).u16(l));
    }
    return {emf.bytes(), wmf.bytes()};
}

} // namespace

TEST(MetafileGdiPixels, EllipsesAndRoundRectanglesTakeTheReferencePixels)
{
    // The reference renderer's pixels. With a one-pixel pen the fill keeps
    // inside the outline; without a pen the fill covers the outline's pixels
    // and no more. Both metafile kinds draw the same.
    struct Case {
        int w, h, cw, ch;
        std::vector<std::string> art;
    };
    const Case cases[] = {
        {5, 5, 0, 0, {"........", "..RRR...", ".RGGGR..", ".RGGGR..", ".RGGGR..", "..RRR...", "........"}},
        {6,
         6,
         0,
         0,
         {".........", "...RR....", "..RGGR...", ".RGGGGR..", ".RGGGGR..", "..RGGR...", "...RR....", "........."}},
        {9,
         9,
         0,
         0,
         {"............", "....RRR.....", "..RRGGGRR...", "..RGGGGGR...", ".RGGGGGGGR..", ".RGGGGGGGR..",
          ".RGGGGGGGR..", "..RGGGGGR...", "..RRGGGRR...", "....RRR.....", "............"}},
        {3,
         8,
         0,
         0,
         {"......", "......", "..R...", ".RGR..", ".RGR..", ".RGR..", ".RGR..", "..R...", "......", "......"}},
        {8,
         13,
         0,
         0,
         {"...........", "....RR.....", "...RGGR....", "..RGGGGR...", "..RGGGGR...", ".RGGGGGGR..", ".RGGGGGGR..",
          ".RGGGGGGR..", ".RGGGGGGR..", ".RGGGGGGR..", "..RGGGGR...", "..RGGGGR...", "...RGGR....", "....RR.....",
          "..........."}},
        // Boxes where the step nearest the curve ties between diagonal and
        // up: the diagonal step keeps them this short and round.
        {4,
         7,
         0,
         0,
         {".......", ".......", "..RR...", ".RGGR..", ".RGGR..", ".RGGR..", "..RR...", ".......", "......."}},
        // Thin even-width boxes: the middle pair of columns runs on up over
        // every pixel inside the curve, past where the walk from the side ends.
        {4,
         13,
         0,
         0,
         {".......", ".......", "..RR...", "..RR...", ".RGGR..", ".RGGR..", ".RGGR..", ".RGGR..", ".RGGR..", ".RGGR..",
          ".RGGR..", "..RR...", "..RR...", ".......", "......."}},
        {4, 19, 0, 0, {".......", ".......", "..RR...", "..RR...", "..RR...", ".RGGR..", ".RGGR..",
                       ".RGGR..", ".RGGR..", ".RGGR..", ".RGGR..", ".RGGR..", ".RGGR..", ".RGGR..",
                       ".RGGR..", ".RGGR..", "..RR...", "..RR...", "..RR...", ".......", "......."}},
        {10, 19, 0, 0, {".............", ".....RR......", "....RGGR.....", "...RGGGGR....", "..RGGGGGGR...",
                        "..RGGGGGGR...", "..RGGGGGGR...", ".RGGGGGGGGR..", ".RGGGGGGGGR..", ".RGGGGGGGGR..",
                        ".RGGGGGGGGR..", ".RGGGGGGGGR..", ".RGGGGGGGGR..", ".RGGGGGGGGR..", "..RGGGGGGR...",
                        "..RGGGGGGR...", "..RGGGGGGR...", "...RGGGGR....", "....RGGR.....", ".....RR......",
                        "............."}},
        {15,
         6,
         0,
         0,
         {"..................", ".....RRRRRRR......", "..RRRGGGGGGGRRR...", ".RGGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGGR..",
          "..RRRGGGGGGGRRR...", ".....RRRRRRR......", ".................."}},
        {12,
         9,
         6,
         9,
         {"...............", "...RRRRRRRR....", "..RGGGGGGGGR...", ".RGGGGGGGGGGR..", ".RGGGGGGGGGGR..",
          ".RGGGGGGGGGGR..", ".RGGGGGGGGGGR..", ".RGGGGGGGGGGR..", "..RGGGGGGGGR...", "...RRRRRRRR....",
          "..............."}},
        {14,
         14,
         7,
         4,
         {".................", "..RRRRRRRRRRRR...", ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..",
          ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..",
          ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..", ".RGGGGGGGGGGGGR..", "..RRRRRRRRRRRR...",
          "................."}},
    };
    for (const Case &c : cases)
        for (bool pen : {true, false}) {
            std::vector<std::string> expected = c.art;
            if (!pen)
                for (std::string &row : expected)
                    std::replace(row.begin(), row.end(), 'R', 'G');
            const auto [emf, wmf] = boxShapeFiles(c.w, c.h, c.cw, c.ch, pen);
            for (const auto &[what, bytes] : {std::pair{"emf", emf}, {"wmf", wmf}}) {
                const auto art =
                    pixelArt(compose(bytes), static_cast<int>(expected[0].size()), static_cast<int>(expected.size()));
                EXPECT_EQ(art, expected) << what << " " << c.w << "x" << c.h << " corner " << c.cw << "x" << c.ch
                                         << (pen ? " pen" : " no pen");
            }
        }
}

TEST(MetafileGdiPixels, ShapesTooSmallToRoundAreRectangles)
{
    // A 2 x 2 ellipse and a 6 x 6 round rectangle with 3 x 2 corners draw as
    // rectangles: with a pen an enhanced metafile's takes its right and bottom
    // edges; without a pen a rectangle is a pixel narrower and lower.
    struct Case {
        int w, h, cw, ch;
        std::vector<std::string> emfPen, wmfPen, emfNone, wmfNone;
    };
    const Case cases[] = {
        {2,
         2,
         0,
         0,
         {".....", ".RRR.", ".RGR.", ".RRR."},
         {".....", ".RR..", ".RR..", "....."},
         {".....", ".GG..", ".GG..", "....."},
         {".....", ".G...", ".....", "....."}},
        {6,
         6,
         3,
         2,
         {".........", ".RRRRRRR.", ".RGGGGGR.", ".RGGGGGR.", ".RGGGGGR.", ".RGGGGGR.", ".RGGGGGR.", ".RRRRRRR.",
          "........."},
         {".........", ".RRRRRR..", ".RGGGGR..", ".RGGGGR..", ".RGGGGR..", ".RGGGGR..", ".RRRRRR..", ".........",
          "........."},
         {".........", ".GGGGGG..", ".GGGGGG..", ".GGGGGG..", ".GGGGGG..", ".GGGGGG..", ".GGGGGG..", ".........",
          "........."},
         {".........", ".GGGGG...", ".GGGGG...", ".GGGGG...", ".GGGGG...", ".GGGGG...", ".........", ".........",
          "........."}},
    };
    for (const Case &c : cases)
        for (bool pen : {true, false}) {
            const auto [emf, wmf] = boxShapeFiles(c.w, c.h, c.cw, c.ch, pen);
            const int w = static_cast<int>(c.emfPen[0].size()), h = static_cast<int>(c.emfPen.size());
            EXPECT_EQ(pixelArt(compose(emf), w, h), pen ? c.emfPen : c.emfNone) << c.w << "x" << c.h << " emf " << pen;
            EXPECT_EQ(pixelArt(compose(wmf), w, h), pen ? c.wmfPen : c.wmfNone) << c.w << "x" << c.h << " wmf " << pen;
        }
}

TEST(MetafileGdiPixels, ALargeEllipseKeepsItsFillInsideItsOutline)
{
    // 121 x 81 at (2, 2): for each row of the upper half, where the outline
    // starts and where the fill starts (-1: an outline row), from the
    // reference renderer; the rest mirrors about the centre.
    const char *top = "51:-1 44:51 40:44 36:40 33:36 30:33 28:30 26:28 24:26 22:24 20:22 18:20 17:18 16:17 14:16 "
                      "13:14 12:13 11:12 10:11 9:10 8:9 7:8 6:7 6:7 5:6 4:5 4:5 3:4 3:4 2:3 2:3 2:3 1:2 1:2 1:2 "
                      "0:1 0:1 0:1 0:1 0:1 0:1";
    std::vector<std::pair<int, int>> rows;
    for (const char *p = top; *p;) {
        char *end;
        const int outline = static_cast<int>(std::strtol(p, &end, 10));
        const int fill = static_cast<int>(std::strtol(end + 1, &end, 10));
        rows.emplace_back(outline, fill);
        p = *end ? end + 1 : end;
    }
    ASSERT_EQ(rows.size(), 41u);
    for (bool pen : {true, false}) {
        const auto [emf, wmf] = boxShapeFiles(121, 81, 0, 0, pen);
        for (const auto &[what, bytes] : {std::pair{"emf", emf}, {"wmf", wmf}}) {
            const Raster r = compose(bytes);
            int wrong = 0;
            for (int y = 0; y < 85; ++y)
                for (int x = 0; x < 126; ++x) {
                    Rgb want = Magenta;
                    const int row = y - 2 < 41 ? y - 2 : 80 - (y - 2), col = x - 2 <= 60 ? x - 2 : 120 - (x - 2);
                    if (row >= 0 && row < 41 && col >= 0 && col >= rows[row].first)
                        want = pen && (rows[row].second < 0 || col < rows[row].second) ? RedPx : GreenPx;
                    if (at(r, x, y) != want && ++wrong <= 5)
                        ADD_FAILURE() << what << (pen ? " pen" : " no pen") << " at " << x << "," << y;
                }
            EXPECT_EQ(wrong, 0) << what;
        }
    }
}

TEST(MetafileGdiPixels, AWholePictureMatchesTheReferenceRenderer)
{
    // Lines, a polyline, rectangles, a round rectangle and ellipses, polygons
    // in both fill modes, a polypolygon, hatched and pattern brushes, paths
    // filled and stroked, clip rectangles and a clip region, raster
    // operations, blits and single pixels, pixel for pixel against the
    // reference renderer's picture of the same records.
    const Raster want =
        metafile_test::composedReference("metafile/scene_reference.png", rgbColor(Magenta.r, Magenta.g, Magenta.b));
    const Raster got = compose(metafile_test::wholeScene());
    ASSERT_EQ(got.width(), want.width());
    ASSERT_EQ(got.height(), want.height());
    int wrong = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y) && ++wrong <= 10)
                ADD_FAILURE() << "pixel " << x << "," << y - TopBandHeight;
    EXPECT_EQ(wrong, 0);
}

TEST(MetafileGdiPixels, ChordsPiesAndArcsTakeTheReferencePixels)
{
    // From the right side a third of the way down to the left side a quarter
    // of the way down, at (2, 2), with a red one-pixel pen and without: the arc
    // is the ellipse's own outline between the rays; without a pen a chord or
    // pie fills the polygon through those pixels, a pixel short at the right
    // and bottom.
    // The reference renderer's pixels; both metafile kinds draw the same.
    enum Kind { Chord, Pie, Arc };
    struct Case {
        Kind kind;
        int w, h;
        std::vector<std::string> pen, none;
    };
    const Case cases[] = {
        {Chord,
         9,
         9,
         {"............", "....RRR.....", "..RRGGGRR...", "..RRRRGGR...", "......RRRR..", "............"},
         {"............", "....GG......", "..GGGGGG....", "..GGGGGG....", "............", "............"}},
        {Chord,
         10,
         10,
         {".............", "....RRRR.....", "...RGGGGR....", "..RRRRRRRR...", "............."},
         {".............", "....GGG......", "...GGGGG.....", ".............", "............."}},
        {Pie,
         10,
         10,
         {".............", "....RRRR.....", "...RGGGGR....", "..RGGGGGGR...", "...RRGGGR....", ".....RGR.....",
          "......R......", "............."},
         {".............", "....GGG......", "...GGGGG.....", "..GGGGGGG....", "....GGGG.....", ".....GG......",
          ".............", "............."}},
        {Pie,
         8,
         13,
         {"...........", "....RR.....", "...RGGR....", "..RGGGGR...", "..RGGGGR...", "...RGGGGR..", "....RGRR...",
          ".....R.....", "..........."},
         {"...........", "....G......", "...GGG.....", "..GGGGG....", "..GGGGG....", "...GGGGG...", "....GGG....",
          "...........", "..........."}},
        {Chord, 2, 2, {".....", ".....", ".....", "....."}, {".....", ".....", ".....", "....."}}, // nothing at all
        // The end ray passes through an outline pixel, which is left out.
        {Chord,
         12,
         12,
         {"...............", ".....RRRR......", "...RRGGGGRR....", "..RRRRRGGGGR...", ".......RRRRR...",
          "..............."},
         {"...............", ".....GGG.......", "...GGGGGGG.....", "..GGGGGGGGG....", "..............."}},
        // Even: the rays leave from the box's lower right middle pixel.
        {Chord,
         30,
         30,
         {".................................", "............RRRRRRRR.............", "..........RRGGGGGGGGRR...........",
          "........RRGGGGGGGGGGGGRR.........", ".......RGGGGGGGGGGGGGGGGR........", "......RGGGGGGGGGGGGGGGGGGR.......",
          ".....RGGGGGGGGGGGGGGGGGGGGR......", "....RGGGGGGGGGGGGGGGGGGGGGGR.....", "...RRRRRRRGGGGGGGGGGGGGGGGGGR....",
          "..........RRRRRRRRRRRRRGGGGGR....", ".......................RRRRRRR...",
          "................................."},
         {".................................", "............GGGGGGG..............", "..........GGGGGGGGGGG............",
          "........GGGGGGGGGGGGGGG..........", ".......GGGGGGGGGGGGGGGGG.........", "......GGGGGGGGGGGGGGGGGGG........",
          ".....GGGGGGGGGGGGGGGGGGGGG.......", "....GGGGGGGGGGGGGGGGGGGGGGG......", "...GGGGGGGGGGGGGGGGGGGGGGGGG.....",
          "................GGGGGGGGGGGG.....", "................................."}},
        // Arcs: the outline between the rays alone, and nothing without a pen.
        {Arc,
         10,
         10,
         {".............", "....RRRR.....", "...R....R....", ".........R...", "............."},
         {".............", ".............", ".............", ".............", "............."}},
        {Arc,
         9,
         13,
         {"............", "....RRR.....", "...R...R....", "..R.....R...", "........R...", ".........R..",
          "............"},
         {"............", "............", "............", "............", "............", "............",
          "............"}},
    };
    for (const Case &c : cases)
        for (bool pen : {true, false}) {
            Emf emf(4000, 4000, 1000, 1000);
            Wmf wmf(0, 0, 40, 40, 96);
            emf.brush(1, Green).select(1);
            wmf.brush(Green).select(0);
            if (pen) {
                emf.pen(2, 0, 1, Red).select(2);
                wmf.pen(0, 1, Red).select(1);
            } else {
                emf.nullPen();
                wmf.pen(5, 0, 0).select(1);
            }
            const int l = 2, t = 2, r = 2 + c.w, b = 2 + c.h, sx = r, sy = t + c.h / 3, ex = l, ey = t + c.h / 4;
            const uint32_t emfType[] = {emr::Chord, emr::Pie, emr::Arc};
            const uint16_t wmfType[] = {0x0830, 0x081A, 0x0817};
            emf.record(emfType[c.kind], rectParams(l, t, r, b).i32(sx).i32(sy).i32(ex).i32(ey));
            wmf.record(wmfType[c.kind], Bytes().u16(ey).u16(ex).u16(sy).u16(sx).u16(b).u16(r).u16(t).u16(l));
            const std::vector<std::string> &expected = pen ? c.pen : c.none;
            for (const auto &[what, bytes] : {std::pair{"emf", emf.bytes()}, {"wmf", wmf.bytes()}})
                EXPECT_EQ(
                    pixelArt(compose(bytes), static_cast<int>(expected[0].size()), static_cast<int>(expected.size())),
                    expected)
                    << what << " kind " << c.kind << " " << c.w << "x" << c.h << (pen ? " pen" : " no pen");
        }
}

namespace {

constexpr uint32_t White = 0xFFFFFF;
const Rgb WhitePx{255, 255, 255};

// A 100 x 50 picture whose every pixel is first painted white.
Emf whiteCanvas()
{
    Emf emf = canvas();
    emf.brush(1, White).select(1).nullPen().rect(0, 0, 101, 51);
    return emf;
}

// Row y of a picture from x = 0 as characters: . white, R red, G green, B blue, C cyan, K black.
std::string rowArt(const Raster &r, int y, int width)
{
    std::string out;
    for (int x = 0; x < width; ++x) {
        const Rgb c = at(r, x, y);
        out += c == WhitePx            ? '.'
               : c == RedPx            ? 'R'
               : c == GreenPx          ? 'G'
               : c == BluePx           ? 'B'
               : c == BlackPx          ? 'K'
               : c == Rgb{0, 255, 255} ? 'C'
                                       : '?';
    }
    return out;
}

// Region data of the rectangles given (device pixels, right and bottom out).
Bytes regionData(const std::vector<std::array<int, 4>> &rects)
{
    Bytes data;
    data.u32(32).u32(1).u32(static_cast<uint32_t>(rects.size())).u32(static_cast<uint32_t>(rects.size() * 16));
    data.i32(0).i32(0).i32(100).i32(50);
    for (const auto &r : rects)
        data.i32(r[0]).i32(r[1]).i32(r[2]).i32(r[3]);
    return data;
}

} // namespace

TEST(MetafileGdiPixels, GradientFillsRunFromTheFirstVertexToTheSecond)
{
    // GRADIENT_FILL_RECT_H from red at (10, 5) to blue at (42, 15), and
    // GRADIENT_FILL_RECT_V from red at (50, 5) to blue at (60, 45). The
    // reference renderer's pixels; it takes each pixel's colour at its left
    // (top) edge, rounded down, and we at its centre: up to 5 levels apart
    // here, where a step is 8 levels across and 6 down.
    Emf emf = whiteCanvas();
    const auto gradient = [&](uint32_t mode, int l, int t, int r, int b) {
        Bytes rec;
        rec.i32(0).i32(0).i32(0).i32(0).u32(2).u32(1).u32(mode);
        rec.i32(l).i32(t).u16(0xFF00).u16(0).u16(0).u16(0);
        rec.i32(r).i32(b).u16(0).u16(0).u16(0xFF00).u16(0);
        emf.record(emr::GradientFill, rec.u32(0).u32(1));
    };
    gradient(0, 10, 5, 42, 15);
    gradient(1, 50, 5, 60, 45);
    const Raster r = compose(emf.bytes());
    struct Probe {
        int x, y;
        Rgb want;
    };
    const Probe probes[] = {
        // Across: each column one colour, the first red, the last nearly blue.
        {10, 5, {255, 0, 0}},
        {10, 14, {255, 0, 0}},
        {25, 5, {135, 0, 119}},
        {25, 14, {135, 0, 119}},
        {41, 5, {7, 0, 247}},
        {41, 14, {7, 0, 247}},
        {9, 5, WhitePx},
        {42, 5, WhitePx},
        {10, 15, WhitePx},
        // Down: each row one colour, the first red, the last nearly blue.
        {50, 5, {255, 0, 0}},
        {59, 5, {255, 0, 0}},
        {50, 25, {127, 0, 127}},
        {59, 25, {127, 0, 127}},
        {50, 44, {6, 0, 248}},
        {59, 44, {6, 0, 248}},
        {50, 4, WhitePx},
        {60, 25, WhitePx},
        {50, 45, WhitePx},
    };
    for (const Probe &p : probes) {
        const Rgb got = at(r, p.x, p.y);
        EXPECT_TRUE(std::abs(got.r - p.want.r) <= 5 && got.g == p.want.g && std::abs(got.b - p.want.b) <= 5)
            << p.x << "," << p.y << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
    }
}

TEST(MetafileGdiPixels, FrameAndInvertRegionsTakeTheReferencePixels)
{
    // On a red box: FRAMERGN in blue around an L of two rectangles with
    // strokes 2 wide and 1 high, and around one rectangle with strokes 1 wide
    // and 3 high; then INVERTRGN across the box's right edge (red turns cyan,
    // white black). A frame pixel is a region pixel with a pixel outside the
    // region a stroke's width across or height up or down from it; the rows
    // are the reference renderer's.
    Emf emf = whiteCanvas();
    emf.brush(2, Red).select(2).rect(5, 5, 45, 45).brush(3, Blue);
    const auto frame = [&](const std::vector<std::array<int, 4>> &rects, int w, int h) {
        const Bytes data = regionData(rects);
        emf.record(emr::FrameRgn, Bytes()
                                      .i32(0)
                                      .i32(0)
                                      .i32(0)
                                      .i32(0)
                                      .u32(static_cast<uint32_t>(data.v.size()))
                                      .u32(3)
                                      .i32(w)
                                      .i32(h)
                                      .raw(data.v));
    };
    frame({{10, 10, 30, 20}, {10, 20, 40, 30}}, 2, 1);
    frame({{62, 8, 80, 20}}, 1, 3);
    const Bytes inverted = regionData({{20, 35, 60, 42}});
    emf.record(emr::InvertRgn,
               Bytes().i32(0).i32(0).i32(0).i32(0).u32(static_cast<uint32_t>(inverted.v.size())).raw(inverted.v));
    const Raster r = compose(emf.bytes());
    const std::pair<int, std::string> rows[] = {
        {7, ".....RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR......................................."},
        {8, ".....RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR.................BBBBBBBBBBBBBBBBBB...."},
        {10, ".....RRRRRBBBBBBBBBBBBBBBBBBBBRRRRRRRRRRRRRRR.................BBBBBBBBBBBBBBBBBB...."},
        {11, ".....RRRRRBBRRRRRRRRRRRRRRRRBBRRRRRRRRRRRRRRR.................B................B...."},
        {16, ".....RRRRRBBRRRRRRRRRRRRRRRRBBRRRRRRRRRRRRRRR.................B................B...."},
        {17, ".....RRRRRBBRRRRRRRRRRRRRRRRBBRRRRRRRRRRRRRRR.................BBBBBBBBBBBBBBBBBB...."},
        {20, ".....RRRRRBBRRRRRRRRRRRRRRRRRRBBBBBBBBBBRRRRR......................................."},
        {21, ".....RRRRRBBRRRRRRRRRRRRRRRRRRRRRRRRRRBBRRRRR......................................."},
        {29, ".....RRRRRBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBRRRRR......................................."},
        {30, ".....RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR......................................."},
        {34, ".....RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR......................................."},
        {35, ".....RRRRRRRRRRRRRRRCCCCCCCCCCCCCCCCCCCCCCCCCKKKKKKKKKKKKKKK........................"},
        {41, ".....RRRRRRRRRRRRRRRCCCCCCCCCCCCCCCCCCCCCCCCCKKKKKKKKKKKKKKK........................"},
        {42, ".....RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR......................................."},
    };
    for (const auto &[y, want] : rows)
        EXPECT_EQ(rowArt(r, y, 84), want) << "row " << y;
}

TEST(MetafileGdiPixels, CurvesFromTheCurrentPositionMoveIt)
{
    // ANGLEARC, ARCTO and POLYBEZIERTO each start with the current position
    // and leave it at the curve's end, where the LINETO after each starts: the
    // documents' rule, and the reference renderer's pixels. (The curves' own
    // pixels between are the flattening's and not compared.)
    Emf emf = whiteCanvas();
    emf.pen(2, 0, 1, Black).select(2);
    // Centre (20, 20), radius 10, from 0 degrees through 90: a line from
    // (5, 5) to (30, 20), the arc up to (20, 10), then up to (20, 2).
    emf.pointRecord(emr::MoveTo, 5, 5);
    float start = 0, sweep = 90;
    uint32_t startBits, sweepBits;
    std::memcpy(&startBits, &start, 4);
    std::memcpy(&sweepBits, &sweep, 4);
    emf.record(emr::AngleArc, Bytes().i32(20).i32(20).u32(10).u32(startBits).u32(sweepBits));
    emf.pointRecord(emr::LineTo, 20, 2);
    // In the box (40, 20)-(60, 40) from the ray to (60, 30) round to the ray
    // to (50, 20): a line from (35, 45) to (60, 30), the arc to (50, 20).
    emf.pointRecord(emr::MoveTo, 35, 45);
    emf.record(emr::ArcTo, rectParams(40, 20, 60, 40).i32(60).i32(30).i32(50).i32(20));
    emf.pointRecord(emr::LineTo, 50, 10);
    // A curve from (65, 45) to (85, 25), then on to (95, 25).
    emf.pointRecord(emr::MoveTo, 65, 45);
    emf.record(emr::PolyBezierTo16,
               Bytes().i32(0).i32(0).i32(0).i32(0).u32(3).u16(70).u16(40).u16(80).u16(30).u16(85).u16(25));
    emf.pointRecord(emr::LineTo, 95, 25);
    const Raster r = compose(emf.bytes());
    for (auto [x, y] : {std::pair{5, 5},
                        {20, 3},
                        {20, 6},
                        {20, 9},
                        {35, 45},
                        {50, 11},
                        {50, 15},
                        {50, 19},
                        {65, 45},
                        {85, 25},
                        {90, 25},
                        {94, 25}})
        EXPECT_EQ(at(r, x, y), BlackPx) << x << "," << y;
    for (auto [x, y] : {std::pair{20, 2}, {50, 10}, {95, 25}, {19, 5}, {49, 15}, {90, 24}})
        EXPECT_EQ(at(r, x, y), WhitePx) << x << "," << y;
}

TEST(MetafileGdiPixels, AnAngleArcOfNoSweepIsOnlyItsLine)
{
    // The arc's length is its sweep: with none, ANGLEARC is the line from the
    // current position to the arc's start, and the position is left there.
    // (The reference renderer draws the whole circle; the documents do not.)
    // Each case is held to the same drawing by LINETO; a full turn, for
    // contrast, draws the circle too.
    struct Case {
        float sweep;
        int penWidth;
        bool inPath;
        bool sameAsLine;
    };
    const Case cases[] = {{0.0f, 1, false, true},
                          {-0.0f, 1, false, true},
                          {0.0f, 5, false, true},
                          {0.0f, 1, true, true},
                          {360.0f, 1, false, false}};
    for (const Case &c : cases) {
        Emf arc = whiteCanvas(), line = whiteCanvas();
        for (Emf *emf : {&arc, &line}) {
            emf->pen(2, 0, c.penWidth, Black).select(2);
            if (c.inPath)
                emf->record(emr::BeginPath);
            emf->pointRecord(emr::MoveTo, 5, 5);
        }
        // Centre (40, 25), radius 15, from 90 degrees: the start is (40, 10).
        uint32_t startBits, sweepBits;
        const float start = 90;
        std::memcpy(&startBits, &start, 4);
        std::memcpy(&sweepBits, &c.sweep, 4);
        arc.record(emr::AngleArc, Bytes().i32(40).i32(25).u32(15).u32(startBits).u32(sweepBits));
        line.pointRecord(emr::LineTo, 40, 10);
        for (Emf *emf : {&arc, &line}) {
            emf->pointRecord(emr::LineTo, 70, 40);
            if (c.inPath)
                emf->record(emr::EndPath).record(emr::StrokePath, Bytes().i32(0).i32(0).i32(0).i32(0));
        }
        const auto drawn = [](const Raster &r) {
            Pixels out;
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 100; ++x)
                    if (at(r, x, y) != WhitePx)
                        out.insert({x, y});
            return out;
        };
        const Pixels got = drawn(compose(arc.bytes())), want = drawn(compose(line.bytes()));
        EXPECT_GT(want.size(), 40u) << c.sweep << " " << c.penWidth << " " << c.inPath;
        EXPECT_EQ(got == want, c.sameAsLine) << c.sweep << " " << c.penWidth << " " << c.inPath;
    }
}

TEST(MetafileGdiPixels, TextMovesTheCurrentPositionWhenAskedTo)
{
    // With TA_UPDATECP text starts at the current position, not at its
    // reference point, and leaves it after its advances: a space 30 units
    // wide from (10, 20), a line on to (60, 20), two spaces 5 and 7 wide,
    // then a line down to (72, 35). The spaces show only their opaque
    // background, in green, from the top of the position's row down; its
    // height is the font's, so only rows near the top are compared. The rows
    // are the reference renderer's.
    Emf emf = whiteCanvas();
    emf.pen(2, 0, 1, Black).select(2);
    emf.u32Record(emr::SetBkColor, Green).u32Record(emr::SetTextAlign, 1).pointRecord(emr::MoveTo, 10, 20);
    const auto spaces = [&](int x, int y, std::vector<int> advances) {
        Bytes rec;
        rec.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0);
        const auto chars = static_cast<uint32_t>(advances.size());
        const uint32_t dxAt = 76 + (chars * 2 + 3) / 4 * 4;
        rec.i32(x).i32(y).u32(chars).u32(76).u32(0).i32(0).i32(0).i32(-1).i32(-1).u32(dxAt);
        for (uint32_t i = 0; i < chars; ++i)
            rec.u16(' ');
        if (chars % 2)
            rec.u16(0);
        for (int a : advances)
            rec.i32(a);
        emf.record(emr::ExtTextOutW, rec);
    };
    spaces(70, 45, {30});
    emf.pointRecord(emr::LineTo, 60, 20);
    spaces(0, 0, {5, 7});
    emf.pointRecord(emr::LineTo, 72, 35);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(rowArt(r, 19, 80), std::string(80, '.'));
    EXPECT_EQ(rowArt(r, 20, 80), "..........GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGKKKKKKKKKKKKKKKKKKKKGGGGGGGGGGGGK.......");
    EXPECT_EQ(rowArt(r, 26, 80), "..........GGGGGGGGGGGGGGGGGGGGGGGGGGGGGG....................GGGGGGGGGGGGK.......");
    for (int y = 21; y < 35; ++y)
        EXPECT_EQ(at(r, 72, y), BlackPx) << y;
    EXPECT_EQ(at(r, 72, 35), WhitePx);
}
