// Metafiles: recognition, picture size, and playback of the device-context
// rules on small files written record by record.
#include "error.h"
#include "formats.h"
#include "readers.h"
#include "test_metafile_builder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace imaging;
using metafile_test::at;
using metafile_test::canvas;
using metafile_test::compose;
using metafile_test::Emf;
using metafile_test::load;
using metafile_test::Magenta;
using metafile_test::rgb;
using metafile_test::Wmf;
using testing_support::Bytes;

namespace {

constexpr uint32_t Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000, Black = 0, White = 0xFFFFFF;
const Rgb RedPx{255, 0, 0}, GreenPx{0, 255, 0}, BluePx{0, 0, 255}, BlackPx{0, 0, 0}, WhitePx{255, 255, 255};

std::string message(const std::vector<uint8_t> &bytes)
{
    try {
        load(bytes);
    } catch (const Error &e) {
        return e.what();
    }
    return "loaded";
}

} // namespace

TEST(MetafileSize, FromTheHeaders)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int width, height;
    };
    const Case cases[] = {
        {"emf 1 px/mm", canvas().bytes(), 100, 50},
        // 250 x 1 / 100 = 2.5 rounds away from zero.
        {"emf exact half", Emf(250, 350, 1, 1).bytes(), 3, 4},
        // 10000 x 1000 / 33900 = 294.99: rounding pixels per mm first would give 300.
        {"emf one rounding", Emf(10000, 10000, 1000, 339).bytes(), 295, 295},
        {"emf offset frame", Emf(15000, 7000, 1000, 1000, 5000, 2000).bytes(), 100, 50},
        {"wmf 1440 upi", Wmf(0, 0, 1440, 720, 1440).bytes(), 96, 48},
        // 47 / 1000 in: 119.4 -> 119 hmm -> 4.497 -> 4 px (5 without the hmm step).
        {"wmf rounds hmm first", Wmf(0, 0, 47, 47, 1000).bytes(), 4, 4},
        {"wmf zero upi means 96", Wmf(10, 20, 106, 68, 0).bytes(), 96, 48},
        {"wmf rounds down to zero", Wmf(0, 0, 3, 576, 576).bytes(), 0, 96},
    };
    for (const Case &c : cases) {
        const auto picture = load(c.bytes);
        EXPECT_EQ(picture->width(), c.width) << c.what;
        EXPECT_EQ(picture->height(), c.height) << c.what;
    }
}

TEST(MetafileSize, RefusedFiles)
{
    std::vector<uint8_t> headerOnly = canvas().bytes(false);
    headerOnly.resize(108); // no longer than the header: not enhanced, and no placeable key

    std::vector<uint8_t> badSignature = canvas().bytes();
    badSignature[40] = 'X';

    Bytes plainWmf; // a Windows metafile without the placeable header
    plainWmf.u16(1).u16(9).u16(0x300).u32(12).u16(0).u32(3).u16(0).u32(3).u16(0);

    std::vector<uint8_t> truncatedPlaceable = Wmf(0, 0, 100, 100, 96).bytes();
    truncatedPlaceable.resize(30);

    const std::vector<std::pair<const char *, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"header only", headerOnly},
        {"bad signature", badSignature},
        {"no placeable header", plainWmf.v},
        {"wrong checksum", Wmf(0, 0, 100, 100, 96).bytes(true, false)},
        {"truncated placeable", truncatedPlaceable},
        {"zero millimetres", Emf(1000, 1000, 10, 0).bytes()},
        {"png", Bytes().u8(0x89).text("PNG\r\n\x1a\n").pad(200).v},
    };
    for (const auto &[what, bytes] : cases)
        EXPECT_EQ(message(bytes), "Metafile is not valid") << what;
}

TEST(MetafileSize, ContentDecidesNotTheExtension)
{
    testing_support::TempDir dir;
    const std::string emfAsWmf = dir.file("drawing.wmf");
    testing_support::writeBytes(emfAsWmf, canvas().bytes());
    EXPECT_EQ(loadPictureFile(emfAsWmf)->width(), 100);
    const std::string wmfAsEmf = dir.file("drawing.EMF");
    testing_support::writeBytes(wmfAsEmf, Wmf(0, 0, 1440, 720, 1440).bytes());
    EXPECT_EQ(loadPictureFile(wmfAsEmf)->height(), 48);
}

TEST(MetafilePlayback, FrameMapsOntoTheRectangleAndTheRestKeepsTheColour)
{
    // A frame offset by (50, 20) mm; the rectangle covers its left half only.
    Emf emf(15000, 7000, 1000, 1000, 5000, 2000);
    emf.brush(1, Red).select(1).nullPen().rect(50, 20, 100, 70);
    emf.brush(2, Blue).select(2).rect(120, 40, 150, 70); // up to the frame's far corner
    const Raster r = compose(emf.bytes());
    ASSERT_EQ(r.width(), 100);
    EXPECT_EQ(at(r, 0, 0), RedPx);
    EXPECT_EQ(at(r, 49, 49), RedPx);
    EXPECT_EQ(at(r, 53, 25), Magenta); // nothing painted there
    EXPECT_EQ(at(r, 99, 49), BluePx);  // the last column and row are the picture's too
    EXPECT_EQ(at(r, 69, 19), Magenta);
    EXPECT_EQ(r.pixel(10, 10), Magenta); // the band
    EXPECT_EQ(r.pixel(10, TopBandHeight - 1), Magenta);
}

TEST(MetafilePlayback, DrawingIsClippedToTheTargetRectangle)
{
    Emf emf = canvas();
    emf.brush(1, Blue).select(1).nullPen().rect(-500, -500, 500, 500);
    const auto picture = load(emf.bytes());
    Raster raster(140, 50 + TopBandHeight + 20);
    raster.fill(Magenta);
    picture->draw(raster, Rect{20, TopBandHeight, 120, TopBandHeight + 50});
    EXPECT_EQ(raster.pixel(20, TopBandHeight), BluePx);
    EXPECT_EQ(raster.pixel(119, TopBandHeight + 49), BluePx);
    EXPECT_EQ(raster.pixel(19, TopBandHeight + 10), Magenta);
    EXPECT_EQ(raster.pixel(121, TopBandHeight + 10), Magenta);
    EXPECT_EQ(raster.pixel(60, TopBandHeight - 1), Magenta);
    EXPECT_EQ(raster.pixel(60, TopBandHeight + 51), Magenta);
}

TEST(MetafilePlayback, MapModesAndExtents)
{
    constexpr uint32_t SetMapMode = 17, SetWindowExt = 9, SetWindowOrg = 10, SetViewportExt = 11, SetViewportOrg = 12,
                       ScaleWindowExt = 32;
    struct Case {
        const char *what;
        std::function<void(Emf &)> mapping;
        int x, y;       // a target pixel inside the rectangle (0,0)-(10,10) as mapped
        int outX, outY; // and one outside it
    };
    const Case cases[] = {
        {"text", [](Emf &) {}, 5, 5, 15, 5},
        {"anisotropic doubles x, triples y",
         [](Emf &e) {
             e.u32Record(SetMapMode, 8).pointRecord(SetWindowExt, 10, 10).pointRecord(SetViewportExt, 20, 30);
         },
         18, 28, 22, 10},
        {"isotropic takes the smaller scale",
         [](Emf &e) {
             e.u32Record(SetMapMode, 7).pointRecord(SetWindowExt, 10, 10).pointRecord(SetViewportExt, 20, 40);
         },
         18, 18, 18, 25},
        {"window origin shifts", [](Emf &e) { e.pointRecord(SetWindowOrg, -30, -10); }, 35, 15, 25, 15},
        {"viewport origin shifts", [](Emf &e) { e.pointRecord(SetViewportOrg, 30, 10); }, 35, 15, 25, 15},
        {"scaled window extent",
         [](Emf &e) {
             e.u32Record(SetMapMode, 8).pointRecord(SetWindowExt, 10, 10).pointRecord(SetViewportExt, 10, 10);
             e.record(ScaleWindowExt, Bytes().i32(1).i32(4).i32(1).i32(4)); // window 2.5 units: x4
         },
         38, 38, 42, 20},
        {"metric mode points y up",
         [](Emf &e) {
             e.u32Record(SetMapMode, 2).pointRecord(SetViewportOrg, 0, 40); // 0.1 mm units
             e.rect(0, 0, 100, 100);                                        // 10 mm square above the origin
         },
         5, 35, 5, 45},
    };
    for (const Case &c : cases) {
        Emf emf = canvas();
        emf.brush(1, Green).select(1).nullPen();
        c.mapping(emf);
        if (std::string(c.what) != "metric mode points y up")
            emf.rect(0, 0, 10, 10);
        const Raster r = compose(emf.bytes());
        EXPECT_EQ(at(r, c.x, c.y), GreenPx) << c.what;
        EXPECT_EQ(at(r, c.outX, c.outY), Magenta) << c.what;
    }
}

TEST(MetafilePlayback, WorldTransformsCompose)
{
    constexpr uint32_t SetWorldTransform = 35, ModifyWorldTransform = 36;
    Emf emf = canvas();
    emf.brush(1, Red).select(1).nullPen();
    emf.xformRecord(SetWorldTransform, 2, 0, 0, 2, 0, 0);
    emf.xformRecord(ModifyWorldTransform, 1, 0, 0, 1, 10, 0, 2); // left-multiply: translate in logical units
    emf.rect(0, 0, 5, 5);                                        // -> (20..30, 0..10)
    emf.xformRecord(ModifyWorldTransform, 1, 0, 0, 1, 0, 0, 1);  // identity
    emf.rect(60, 30, 70, 40);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 25, 5), RedPx);
    EXPECT_EQ(at(r, 15, 5), Magenta);
    EXPECT_EQ(at(r, 33, 5), Magenta);
    EXPECT_EQ(at(r, 65, 35), RedPx);
}

TEST(MetafilePlayback, SaveAndRestoreRelativeAndAbsolute)
{
    constexpr uint32_t SaveDc = 33, RestoreDc = 34;
    Emf emf = canvas();
    emf.nullPen().brush(1, Red).brush(2, Green).brush(3, Blue);
    emf.select(1).record(SaveDc);           // save 1: red
    emf.select(2).record(SaveDc);           // save 2: green
    emf.select(3).record(SaveDc);           // save 3: blue
    emf.select(0x80000004);                 // black
    emf.record(RestoreDc, Bytes().i32(-1)); // back to blue
    emf.rect(0, 0, 10, 10);
    emf.record(RestoreDc, Bytes().i32(1)); // the first save: red, and later saves are gone
    emf.rect(20, 0, 30, 10);
    emf.record(RestoreDc, Bytes().i32(-1)); // nothing left to restore: stays red
    emf.rect(40, 0, 50, 10);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 5, 5), BluePx);
    EXPECT_EQ(at(r, 25, 5), RedPx);
    EXPECT_EQ(at(r, 45, 5), RedPx);
}

TEST(MetafilePlayback, ObjectsAndStockObjects)
{
    constexpr uint32_t DeleteObject = 40;
    Emf emf = canvas();
    emf.brush(1, Red).select(1).select(0x80000008);
    emf.record(DeleteObject, Bytes().u32(1)); // the selection stays after the delete
    emf.rect(0, 0, 10, 10);
    emf.select(1).select(99); // empty slots change nothing
    emf.rect(20, 0, 30, 10);
    emf.select(0x80000005).rect(40, 0, 50, 10); // NULL_BRUSH
    emf.select(0x80000002).rect(60, 0, 70, 10); // GRAY_BRUSH
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 5, 5), RedPx);
    EXPECT_EQ(at(r, 25, 5), RedPx);
    EXPECT_EQ(at(r, 45, 5), Magenta);
    EXPECT_EQ(at(r, 65, 5), (Rgb{128, 128, 128}));
}

TEST(MetafilePlayback, WindowsMetafileTakesTheLowestFreeSlot)
{
    // Slots: 0 red, 1 green, 2 palette; deleting 1 makes the blue brush land in 1.
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.brush(Red).brush(Green).record(0x00F7, Bytes().u16(0x300).u16(0)).remove(1).brush(Blue);
    wmf.pen(5, 0, 0).select(3); // a null pen in slot 3
    wmf.select(1).rect(0, 0, 10, 10);
    wmf.select(0).rect(20, 0, 30, 10);
    wmf.select(2).rect(40, 0, 50, 10); // a palette: the brush stays red
    const Raster r = compose(wmf.bytes());
    EXPECT_EQ(at(r, 5, 5), BluePx);
    EXPECT_EQ(at(r, 25, 5), RedPx);
    EXPECT_EQ(at(r, 45, 5), RedPx);
}

TEST(MetafilePlayback, WindowsMetafileWindowMapsOntoTheBoundingBox)
{
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.record(0x0103, Bytes().u16(8));               // MM_ANISOTROPIC
    wmf.yx(0x020B, 1000, 1000).yx(0x020C, 1000, 500); // window (1000,1000) size 1000 x 500
    wmf.brush(Green).select(0).pen(5, 0, 0).select(1);
    wmf.rect(1500, 1250, 2000, 1500); // the lower right quarter
    const Raster r = compose(wmf.bytes());
    EXPECT_EQ(at(r, 75, 37), GreenPx);
    EXPECT_EQ(at(r, 98, 48), GreenPx);
    EXPECT_EQ(at(r, 45, 37), Magenta);
    EXPECT_EQ(at(r, 75, 20), Magenta);
}

TEST(MetafilePlayback, PolygonFillModes)
{
    // Two nested squares in one polypolygon: the hole shows under ALTERNATE only.
    auto file = [](uint32_t mode) {
        Emf emf = canvas();
        emf.brush(1, Blue).select(1).nullPen().u32Record(19, mode);
        Bytes b;
        b.i32(0).i32(0).i32(0).i32(0).u32(2).u32(8).u32(4).u32(4);
        for (auto [x, y] : std::vector<std::pair<int, int>>{
                 {0, 0}, {40, 0}, {40, 40}, {0, 40}, {10, 10}, {30, 10}, {30, 30}, {10, 30}})
            b.u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y));
        emf.record(91, b); // POLYPOLYGON16
        return emf.bytes();
    };
    const Raster alternate = compose(file(1));
    const Raster winding = compose(file(2));
    EXPECT_EQ(at(alternate, 5, 5), BluePx);
    EXPECT_EQ(at(alternate, 20, 20), Magenta);
    EXPECT_EQ(at(winding, 20, 20), BluePx);
}

TEST(MetafilePlayback, PensStrokeWithTheirWidthAndStyle)
{
    Emf emf = canvas();
    emf.select(0x80000005);                                                          // hollow
    emf.pen(1, 0, 9, Red).select(1).rect(10, 10, 40, 40);                            // 9 units wide
    emf.pen(2, 5, 0, Green).select(2).rect(50, 10, 90, 40);                          // PS_NULL: nothing
    emf.pen(3, 0, 0, Blue).select(3).pointRecord(27, 0, 45).pointRecord(54, 99, 45); // hairline
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 13, 25), RedPx);   // within 4.5 of the left edge
    EXPECT_EQ(at(r, 25, 25), Magenta); // hollow inside
    EXPECT_EQ(at(r, 50, 25), Magenta);
    EXPECT_EQ(at(r, 90, 25), Magenta);
    const Rgb line = at(r, 50, 44), nextLine = at(r, 50, 45);
    EXPECT_TRUE(line.b > 100 || nextLine.b > 100); // a hairline touches row 44 or 45
    EXPECT_EQ(at(r, 50, 40), Magenta);
}

TEST(MetafilePlayback, ClipRectanglesAndRegions)
{
    constexpr uint32_t Intersect = 30, Exclude = 29, ExtSelectClipRgn = 75, SaveDc = 33, RestoreDc = 34;
    Emf emf = canvas();
    emf.brush(1, Red).select(1).nullPen();
    emf.record(SaveDc);
    emf.record(Intersect, Bytes().i32(0).i32(0).i32(50).i32(50));
    emf.record(Exclude, Bytes().i32(10).i32(10).i32(20).i32(20));
    emf.rect(0, 0, 100, 50);
    emf.record(RestoreDc, Bytes().i32(-1)); // the clip goes with the state
    // A region of one rectangle, in device units: (60,0)-(70,10).
    Bytes region;
    region.u32(32).u32(1).u32(1).u32(16).i32(60).i32(0).i32(70).i32(10).i32(60).i32(0).i32(70).i32(10);
    emf.record(ExtSelectClipRgn, Bytes().u32(48).u32(5).raw(region.v));
    emf.brush(2, Green).select(2).rect(50, 0, 100, 50);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 5, 5), RedPx);
    EXPECT_EQ(at(r, 15, 15), Magenta); // excluded
    EXPECT_EQ(at(r, 55, 5), Magenta);  // outside both clips
    EXPECT_EQ(at(r, 65, 5), GreenPx);
    EXPECT_EQ(at(r, 65, 15), Magenta);
}

TEST(MetafilePlayback, ExclusionsPutOffAcrossSavesGoWithEachState)
{
    // Each save keeps the rectangles excluded before it, and only those.
    constexpr uint32_t Exclude = 29, SaveDc = 33, RestoreDc = 34;
    Emf emf = canvas();
    emf.nullPen().brush(1, Red).brush(2, Green).brush(3, Blue);
    emf.record(Exclude, Bytes().i32(10).i32(10).i32(20).i32(20)).record(SaveDc);
    emf.record(Exclude, Bytes().i32(30).i32(10).i32(40).i32(20)).record(SaveDc);
    emf.record(Exclude, Bytes().i32(50).i32(10).i32(60).i32(20));
    emf.select(1).rect(0, 0, 100, 50);
    emf.record(RestoreDc, Bytes().i32(-1)); // the first two excluded
    emf.select(2).rect(0, 0, 45, 50);
    emf.record(RestoreDc, Bytes().i32(-1)); // the first one excluded
    emf.select(3).rect(25, 0, 45, 50);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 70, 5), RedPx);
    EXPECT_EQ(at(r, 55, 15), Magenta);
    EXPECT_EQ(at(r, 5, 5), GreenPx);
    EXPECT_EQ(at(r, 15, 15), Magenta);
    EXPECT_EQ(at(r, 35, 15), BluePx);
}

TEST(MetafilePlayback, PathsFillStrokeAndClip)
{
    constexpr uint32_t BeginPath = 59, EndPath = 60, FillPath = 62, SelectClipPath = 67, CloseFigure = 61;
    Emf emf = canvas();
    emf.brush(1, Blue).select(1).nullPen();
    emf.record(BeginPath).pointRecord(27, 0, 0).pointRecord(54, 40, 0).pointRecord(54, 0, 40).record(CloseFigure);
    emf.record(EndPath).record(FillPath, Bytes().i32(0).i32(0).i32(0).i32(0));
    // A clip path: ellipse on the right; a rectangle over it paints only inside.
    emf.record(BeginPath).ellipse(60, 10, 90, 40).record(EndPath).u32Record(SelectClipPath, 5);
    emf.brush(2, Green).select(2).rect(50, 0, 100, 50);
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 5, 5), BluePx);
    EXPECT_EQ(at(r, 35, 35), Magenta); // beyond the diagonal
    EXPECT_EQ(at(r, 75, 25), GreenPx);
    EXPECT_EQ(at(r, 62, 12), Magenta); // the ellipse's corner
    EXPECT_EQ(at(r, 55, 25), Magenta);
}

TEST(MetafilePlayback, HatchedBrushOpaqueAndTransparent)
{
    constexpr uint32_t SetBkMode = 18, SetBkColor = 25;
    Emf emf = canvas();
    emf.nullPen().brush(1, Red, 2, 4).select(1); // HS_CROSS
    emf.u32Record(SetBkColor, White).u32Record(SetBkMode, 2).rect(0, 0, 40, 40);
    emf.u32Record(SetBkMode, 1).rect(50, 0, 90, 40);
    const Raster r = compose(emf.bytes());
    int red = 0, white = 0, magenta = 0;
    for (int y = 8; y < 24; ++y) {
        for (int x = 8; x < 24; ++x) {
            red += at(r, x, y) == RedPx;
            white += at(r, x, y) == WhitePx;
            magenta += at(r, x + 50, y) == Magenta;
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(white, 100);   // the gaps take the background colour
    EXPECT_GT(magenta, 100); // or stay as they were
}

TEST(MetafilePlayback, ArcsChordsAndPies)
{
    constexpr uint32_t Pie = 47, Chord = 46, SetArcDirection = 57;
    Emf emf = canvas();
    emf.brush(1, Red).select(1).nullPen();
    // Counter-clockwise from 3 o'clock to 12 o'clock: the upper right quarter.
    emf.record(Pie, Bytes().i32(0).i32(0).i32(40).i32(40).i32(40).i32(20).i32(20).i32(0));
    // Clockwise from 3 to 12 o'clock: all but the upper right quarter.
    emf.u32Record(SetArcDirection, 2);
    emf.record(Chord, Bytes().i32(50).i32(0).i32(90).i32(40).i32(90).i32(20).i32(70).i32(0));
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 28, 12), RedPx);
    EXPECT_EQ(at(r, 12, 12), Magenta);
    EXPECT_EQ(at(r, 28, 28), Magenta);
    EXPECT_EQ(at(r, 62, 28), RedPx);
    EXPECT_EQ(at(r, 62, 12), RedPx);
    EXPECT_EQ(at(r, 81, 9), Magenta); // cut off by the chord
}

namespace {

// STRETCHDIBITS of a 2 x 2 bitmap; `rows` bottom-up unless height is negative.
Bytes stretchDibits(int x, int y, int w, int h, uint32_t rop, int bitCount, int dibHeight,
                    const std::vector<uint8_t> &palette, const std::vector<uint8_t> &bits)
{
    Bytes info;
    info.u32(40)
        .i32(2)
        .i32(dibHeight)
        .u16(1)
        .u16(static_cast<unsigned>(bitCount))
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(0);
    info.raw(palette);
    const uint32_t offBmi = 80, cbBmi = static_cast<uint32_t>(info.v.size());
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0);               // bounds
    b.i32(x).i32(y).i32(0).i32(0).i32(2).i32(2); // dest, source origin and size
    b.u32(offBmi).u32(cbBmi).u32(offBmi + cbBmi).u32(static_cast<uint32_t>(bits.size()));
    b.u32(0).u32(rop).i32(w).i32(h);
    b.raw(info.v).raw(bits);
    return b;
}

} // namespace

TEST(MetafilePlayback, StretchedBitmapsOfEachDepthAndOrientation)
{
    constexpr uint32_t StretchDibits = 81, SrcCopy = 0xCC0020;
    // Top row red, green; bottom row blue, white.
    const std::vector<uint8_t> bgr24 = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    const std::vector<uint8_t> bgr24TopDown = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    const std::vector<uint8_t> bgrx32 = {255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    const std::vector<uint8_t> pal = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    const std::vector<uint8_t> idx8 = {2, 3, 0, 0, 0, 1, 0, 0};
    const std::vector<uint8_t> idx4 = {0x23, 0, 0, 0, 0x01, 0, 0, 0};
    const std::vector<uint8_t> rgb555 = {0x00, 0x7C, 0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03}; // bottom: red, white
    struct Case {
        const char *what;
        int bitCount, height;
        std::vector<uint8_t> palette, bits;
        Rgb topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {
        {"24 bottom-up", 24, 2, {}, bgr24, RedPx, GreenPx, BluePx, WhitePx},
        {"24 top-down", 24, -2, {}, bgr24TopDown, RedPx, GreenPx, BluePx, WhitePx},
        {"32 bottom-up", 32, 2, {}, bgrx32, RedPx, GreenPx, BluePx, WhitePx},
        {"8 with palette", 8, 2, pal, idx8, RedPx, GreenPx, BluePx, WhitePx},
        {"4 with palette", 4, 2, pal, idx4, RedPx, GreenPx, BluePx, WhitePx},
        {"16 five-five-five", 16, 2, {}, rgb555, RedPx, GreenPx, RedPx, WhitePx},
    };
    for (const Case &c : cases) {
        Emf emf = canvas();
        // Stretched to 40 x 40 pixels.
        emf.record(StretchDibits, stretchDibits(10, 5, 40, 40, SrcCopy, c.bitCount, c.height, c.palette, c.bits));
        const Raster r = compose(emf.bytes());
        EXPECT_EQ(at(r, 15, 10), c.topLeft) << c.what;
        EXPECT_EQ(at(r, 45, 10), c.topRight) << c.what;
        EXPECT_EQ(at(r, 15, 40), c.bottomLeft) << c.what;
        EXPECT_EQ(at(r, 45, 40), c.bottomRight) << c.what;
        EXPECT_EQ(at(r, 55, 10), Magenta) << c.what;
    }
}

TEST(MetafilePlayback, RasterOperationsCombineRealPixels)
{
    constexpr uint32_t StretchDibits = 81, BitBlt = 76;
    // Destination: a rectangle of D; source: a solid 2 x 2 bitmap of S; pattern: the brush P.
    const uint8_t D[3] = {0x0F, 0x33, 0xA5}, S[3] = {0x55, 0xF0, 0x3C}, Pt[3] = {0x81, 0x18, 0xFF};
    const std::vector<uint8_t> bits = {S[2], S[1], S[0], S[2], S[1], S[0], 0, 0,
                                       S[2], S[1], S[0], S[2], S[1], S[0], 0, 0};
    struct Case {
        uint32_t rop;
        bool source;
        uint8_t (*f)(uint8_t p, uint8_t s, uint8_t d);
    };
    const Case cases[] = {
        {0xCC0020, true, [](uint8_t, uint8_t s, uint8_t) { return s; }},                // SRCCOPY
        {0xEE0086, true, [](uint8_t, uint8_t s, uint8_t d) { return uint8_t(s | d); }}, // SRCPAINT
        {0x8800C6, true, [](uint8_t, uint8_t s, uint8_t d) { return uint8_t(s & d); }}, // SRCAND
        {0x660046, true, [](uint8_t, uint8_t s, uint8_t d) { return uint8_t(s ^ d); }}, // SRCINVERT
        {0xE20746, true,
         [](uint8_t p, uint8_t s, uint8_t d) { return uint8_t((p & s) | (d & ~s)); }},   // DSPDxax: P where S is set
        {0x550009, false, [](uint8_t, uint8_t, uint8_t d) { return uint8_t(~d); }},      // DSTINVERT
        {0x000042, false, [](uint8_t, uint8_t, uint8_t) { return uint8_t(0); }},         // BLACKNESS
        {0xFF0062, false, [](uint8_t, uint8_t, uint8_t) { return uint8_t(255); }},       // WHITENESS
        {0xF00021, false, [](uint8_t p, uint8_t, uint8_t) { return p; }},                // PATCOPY
        {0x5A0049, false, [](uint8_t p, uint8_t, uint8_t d) { return uint8_t(p ^ d); }}, // PATINVERT
        {0xAA0029, false, [](uint8_t, uint8_t, uint8_t d) { return d; }},                // no-op
    };
    for (const Case &c : cases) {
        Emf emf = canvas();
        emf.nullPen().brush(1, rgb(D[0], D[1], D[2])).select(1).rect(0, 0, 100, 50);
        emf.brush(2, rgb(Pt[0], Pt[1], Pt[2])).select(2);
        if (c.source) {
            emf.record(StretchDibits, stretchDibits(10, 10, 20, 20, c.rop, 24, 2, {}, bits));
        } else {
            Bytes b;
            b.i32(0).i32(0).i32(0).i32(0).i32(10).i32(10).i32(20).i32(20).u32(c.rop).i32(0).i32(0);
            b.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0); // identity
            b.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);                   // no source bitmap
            emf.record(BitBlt, b);
        }
        const Raster r = compose(emf.bytes());
        const Rgb expected{c.f(Pt[0], S[0], D[0]), c.f(Pt[1], S[1], D[1]), c.f(Pt[2], S[2], D[2])};
        EXPECT_EQ(at(r, 20, 20), expected) << std::hex << c.rop;
        EXPECT_EQ(at(r, 40, 20), (Rgb{D[0], D[1], D[2]})) << std::hex << c.rop;
    }
}

TEST(MetafilePlayback, TextAndOpaqueRectangles)
{
    constexpr uint32_t ExtCreateFont = 82, ExtTextOutW = 84, SetTextColor = 24, SetBkColor = 25, SetBkMode = 18,
                       SetTextAlign = 22;
    auto font = [](int height) {
        Bytes f;
        f.u32(1).i32(height).i32(0).i32(0).i32(0).i32(700).u8(0).u8(0).u8(0).u8(0).u32(0);
        Bytes face;
        for (const char *p = "Arial"; *p; ++p)
            face.u16(static_cast<unsigned>(*p));
        face.pad(64 - face.v.size());
        return f.raw(face.v);
    };
    auto textOut = [](int x, int y, const std::u16string &text, uint32_t options, int l, int t, int r, int b) {
        Bytes rec;
        rec.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0);
        const uint32_t offString = 76;
        rec.i32(x).i32(y).u32(static_cast<uint32_t>(text.size())).u32(offString).u32(options);
        rec.i32(l).i32(t).i32(r).i32(b).u32(0);
        for (char16_t c : text)
            rec.u16(c);
        return rec;
    };
    Emf emf = canvas();
    emf.record(ExtCreateFont, font(-40)).select(1);
    emf.u32Record(SetTextColor, Blue).u32Record(SetBkMode, 1).u32Record(SetTextAlign, 24); // baseline
    emf.record(ExtTextOutW, textOut(2, 40, u"HH", 0, 0, 0, 0, 0));
    // No characters with ETO_OPAQUE: the rectangle in the background colour.
    emf.u32Record(SetBkColor, Green).record(ExtTextOutW, textOut(0, 0, u"", 2, 70, 5, 90, 25));
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 80, 15), GreenPx);
    EXPECT_EQ(at(r, 65, 15), Magenta);
    int blue = 0, above = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x) {
            const Rgb p = at(r, x, y);
            if (p.b > 200 && p.r < 60 && p.g < 60) {
                ++blue;
                above += y < 40;
            }
        }
    EXPECT_GT(blue, 150);            // two bold capitals about 29 pixels tall
    EXPECT_GT(above, blue * 9 / 10); // standing on the baseline
}

TEST(MetafilePlayback, DamagedRecordIsSkippedAndAnUnreadableSizeEndsPlayback)
{
    // A polygon claiming more points than its record holds: its size still
    // says where the next record starts, so only that record is left out.
    Emf emf = canvas();
    emf.brush(1, Red).select(1).nullPen().rect(0, 0, 10, 10);
    emf.record(86, Bytes().i32(0).i32(0).i32(0).i32(0).u32(1000).u16(0).u16(0));
    emf.rect(20, 0, 30, 10);
    Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 5, 5), RedPx);
    EXPECT_EQ(at(r, 25, 5), RedPx);
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.brush(Red).select(0).pen(5, 0, 0).select(1).rect(0, 0, 10, 10);
    wmf.record(0x0324, Bytes().u16(1000).u16(0).u16(0)); // POLYGON
    wmf.rect(20, 0, 30, 10);
    r = compose(wmf.bytes());
    EXPECT_EQ(at(r, 5, 5), RedPx);
    EXPECT_EQ(at(r, 25, 5), RedPx);

    // A Windows metafile record whose size runs past the end of the file.
    Wmf wmfOverrun(0, 0, 100, 50, 96);
    wmfOverrun.brush(Red).select(0).pen(5, 0, 0).select(1).rect(0, 0, 10, 10);
    wmfOverrun.raw(Bytes().u32(4000).u16(0x041B).u16(10).u16(30).u16(0).u16(20).v);
    r = compose(wmfOverrun.bytes(false));
    EXPECT_EQ(at(r, 5, 5), RedPx);
    EXPECT_EQ(at(r, 25, 5), Magenta);

    // A record whose size runs past the end of the file.
    Emf overrun = canvas();
    overrun.brush(1, Red).select(1).nullPen().rect(0, 0, 10, 10);
    overrun.raw(Bytes().u32(43).u32(4000).i32(20).i32(0).i32(30).i32(10).v);
    r = compose(overrun.bytes(false));
    EXPECT_EQ(at(r, 5, 5), RedPx);
    EXPECT_EQ(at(r, 25, 5), Magenta);

    // A bitmap header claiming a huge picture over a few bytes is not drawn.
    Emf huge = canvas();
    huge.record(81, stretchDibits(0, 0, 50, 50, 0xCC0020, 24, 2, {}, {0, 0, 0, 0}));
    std::vector<uint8_t> bytes = huge.bytes();
    const size_t widthAt = 108 + 8 + 80 + 4;
    bytes[widthAt + 2] = 0x7F; // width 0x7F0002
    r = compose(bytes);
    EXPECT_EQ(at(r, 5, 5), Magenta);
}

TEST(MetafilePlayback, UnknownRecordsAreSkipped)
{
    Emf emf = canvas();
    emf.brush(1, Red).select(1).nullPen();
    emf.record(70, Bytes().u32(8).text("EMF+").u32(0)); // a comment
    emf.record(0x7777, Bytes().u32(1).u32(2));
    emf.rect(0, 0, 10, 10);
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.brush(Green).select(0).record(0x0626, Bytes().u16(15).u16(4).u32(0)).record(0x7777).rect(0, 0, 10, 10);
    EXPECT_EQ(at(compose(emf.bytes()), 5, 5), RedPx);
    EXPECT_EQ(at(compose(wmf.bytes()), 5, 5), GreenPx);
}

TEST(MetafilePlayback, WindowsMetafileBitmapAndText)
{
    // DIBSTRETCHBLT of a 2 x 2 24-bit bitmap, then TEXTOUT in red.
    Bytes dib;
    dib.u32(40).i32(2).i32(2).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    dib.raw({255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0});
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.record(0x0B41, Bytes().u32(0xCC0020).u16(2).u16(2).u16(0).u16(0).u16(40).u16(40).u16(5).u16(10).raw(dib.v));
    // BITBLT of an old monochrome bitmap, 8 x 2: set bits take the background colour.
    wmf.record(0x0922, Bytes()
                           .u32(0xCC0020)
                           .u16(0)
                           .u16(0)
                           .u16(2)
                           .u16(8)
                           .u16(45)
                           .u16(60)
                           .u16(0)
                           .u16(8)
                           .u16(2)
                           .u16(2)
                           .u8(1)
                           .u8(1)
                           .u8(0xF0)
                           .u8(0)
                           .u8(0xF0)
                           .u8(0));
    Bytes font;
    font.u16(static_cast<uint16_t>(-30))
        .u16(0)
        .u16(0)
        .u16(0)
        .u16(400)
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(0)
        .u32(0)
        .text("Times New Roman")
        .u8(0);
    wmf.record(0x02FB, font).select(0).record(0x0209, Bytes().u32(Red)).record(0x0102, Bytes().u16(1));
    wmf.record(0x0521, Bytes().u16(2).text("II").u16(0).u16(60));
    const Raster r = compose(wmf.bytes());
    EXPECT_EQ(at(r, 15, 10), RedPx);
    EXPECT_EQ(at(r, 45, 40), WhitePx);
    EXPECT_EQ(at(r, 61, 46), WhitePx);
    EXPECT_EQ(at(r, 65, 46), BlackPx);
    EXPECT_EQ(at(r, 69, 46), Magenta);
    int red = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 55; x < 100; ++x)
            red += at(r, x, y).r > 200 && at(r, x, y).g < 60;
    EXPECT_GT(red, 40);
}

TEST(MetafilePlayback, AlphaBlendTakesEachPixelsAlpha)
{
    // ALPHABLEND of a 2 x 2 premultiplied 32-bit bitmap, stretched to 40 x 40,
    // with source alpha and full constant alpha. Bottom row first: opaque blue,
    // nothing; top row: half-covered red, and white claiming more than its alpha.
    constexpr uint32_t AlphaBlend = 114;
    Bytes info;
    info.u32(40).i32(2).i32(2).u16(1).u16(32).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    const std::vector<uint8_t> bits = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 128, 128, 255, 255, 255, 64};
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).i32(10).i32(5).i32(40).i32(40);  // bounds, destination
    b.u32(0x01FF0000).i32(0).i32(0);                               // source alpha, constant 255; source origin
    b.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0); // identity transform
    b.u32(0).u32(0).u32(108).u32(static_cast<uint32_t>(info.v.size()));
    b.u32(108 + static_cast<uint32_t>(info.v.size())).u32(static_cast<uint32_t>(bits.size())).i32(2).i32(2);
    b.raw(info.v).raw(bits);
    Emf emf = canvas();
    emf.record(AlphaBlend, b);
    const Raster r = compose(emf.bytes());
    auto near = [](Rgb got, Rgb want) {
        return std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 && std::abs(got.b - want.b) <= 2;
    };
    EXPECT_EQ(at(r, 15, 40), BluePx);
    EXPECT_EQ(at(r, 45, 40), Magenta);
    EXPECT_TRUE(near(at(r, 15, 10), Rgb{255, 0, 127})) << int(at(r, 15, 10).r) << " " << int(at(r, 15, 10).b);
    // The white is clamped to its alpha: a quarter of white over magenta.
    EXPECT_TRUE(near(at(r, 45, 10), Rgb{255, 64, 255})) << int(at(r, 45, 10).g);
}

TEST(MetafilePlayback, DeepPackedBitmapSkipsItsColourTable)
{
    // A 24-bit bitmap in DIBSTRETCHBLT whose header counts two table colours:
    // the table sits between header and rows and is not drawn.
    Bytes dib;
    dib.u32(40).i32(2).i32(2).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(2).u32(0);
    dib.raw({0, 255, 0, 0, 0, 255, 0, 0});
    dib.raw({255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0});
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.record(0x0B41, Bytes().u32(0xCC0020).u16(2).u16(2).u16(0).u16(0).u16(40).u16(40).u16(5).u16(10).raw(dib.v));
    const Raster r = compose(wmf.bytes());
    EXPECT_EQ(at(r, 15, 10), RedPx);
    EXPECT_EQ(at(r, 45, 10), GreenPx);
    EXPECT_EQ(at(r, 15, 40), BluePx);
    EXPECT_EQ(at(r, 45, 40), WhitePx);
}

TEST(MetafilePlayback, WindowsMetafileRegionsClipAndFill)
{
    // A region of one scan, (0,0)-(20,10), selected as the clip; a second
    // region filled with a brush through FILLREGION.
    auto region = [](int l, int t, int r, int b) {
        return Bytes()
            .u16(0)
            .u16(6)
            .u32(0)
            .u16(34)
            .u16(1)
            .u16(4)
            .u16(l)
            .u16(t)
            .u16(r)
            .u16(b)
            .u16(2)
            .u16(t)
            .u16(b)
            .u16(l)
            .u16(r)
            .u16(2);
    };
    Wmf wmf(0, 0, 100, 50, 96);
    wmf.brush(Green).select(0).pen(5, 0, 0).select(1); // slots 0 and 1
    wmf.record(0x06FF, region(0, 0, 20, 10));          // slot 2
    wmf.record(0x012C, Bytes().u16(2));                // SELECTCLIPREGION
    wmf.rect(0, 0, 100, 50);
    wmf.record(0x012C, Bytes().u16(99));        // no such region: the clip goes
    wmf.brush(Blue);                            // slot 3
    wmf.record(0x06FF, region(60, 30, 80, 40)); // slot 4
    wmf.record(0x0228, Bytes().u16(4).u16(3));  // FILLREGION
    const Raster r = compose(wmf.bytes());
    EXPECT_EQ(at(r, 10, 5), GreenPx);
    EXPECT_EQ(at(r, 30, 5), Magenta);
    EXPECT_EQ(at(r, 10, 20), Magenta);
    EXPECT_EQ(at(r, 70, 35), BluePx);
    EXPECT_EQ(at(r, 70, 45), Magenta);
}

TEST(MetafilePlayback, TextAdvancesMoveTheGlyphs)
{
    // "II" in a 30-unit font, the second glyph 40 units to the right and,
    // with ETO_PDY, 15 units up the font.
    auto file = [](bool pdy) {
        Bytes font;
        font.u32(1).i32(-30).i32(0).i32(0).i32(0).i32(700).u8(0).u8(0).u8(0).u8(0).u32(0);
        Bytes face;
        for (const char *p = "Arial"; *p; ++p)
            face.u16(static_cast<unsigned>(*p));
        face.pad(64 - face.v.size());
        font.raw(face.v);
        Bytes rec;
        rec.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0);
        const uint32_t options = pdy ? 0x2000 : 0;
        rec.i32(10).i32(40).u32(2).u32(76).u32(options).i32(0).i32(0).i32(0).i32(0).u32(80);
        rec.u16('I').u16('I');
        if (pdy)
            rec.i32(40).i32(15).i32(40).i32(0);
        else
            rec.i32(40).i32(40);
        Emf emf = canvas();
        emf.record(82, font).select(1).u32Record(24, Blue).u32Record(18, 1).u32Record(22, 24);
        emf.record(84, rec);
        return compose(emf.bytes());
    };
    // Mean row and column of the text's pixels in the left and the right half.
    auto centre = [](const Raster &r, int from, int to) {
        double rows = 0, cols = 0, n = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = from; x < to; ++x)
                if (at(r, x, y).b > 200 && at(r, x, y).r < 100) {
                    rows += y;
                    cols += x;
                    ++n;
                }
        return std::pair{n > 0 ? rows / n : -1.0, n > 0 ? cols / n : -1.0};
    };
    const Raster flat = file(false), lifted = file(true);
    const auto [flatLeftRow, flatLeftCol] = centre(flat, 0, 35);
    const auto [flatRightRow, flatRightCol] = centre(flat, 35, 100);
    EXPECT_NEAR(flatRightCol - flatLeftCol, 40, 2);
    EXPECT_NEAR(flatRightRow, flatLeftRow, 1);
    const auto [leftRow, leftCol] = centre(lifted, 0, 35);
    const auto [rightRow, rightCol] = centre(lifted, 35, 100);
    EXPECT_NEAR(rightCol - leftCol, 40, 2);
    EXPECT_NEAR(leftRow - rightRow, 15, 2);
}
