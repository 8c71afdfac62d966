/*
 * Tests composition, where a held picture is placed under a 65-row band of a background colour.
 * ComposeInto builds a raster as wide as the picture and 65 rows taller, and blends transparent
 * pixels with the colour. composePreview gives a fixed 249 x 147 image that must match
 * scaleNearest applied to that raster. exportComposition must write the JPEG of the same raster
 * byte for byte. Pictures are written as PNG or BMP into a TempDir and loaded into a
 * PictureHolder, or assigned to it directly.
 */
#include "compose.h"
#include "error.h"
#include "export.h"
#include "jpeg_export.h"
#include "formats.h"
#include "picture_holder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace imaging;
using testing_support::RgbaPixels;
using testing_support::solid;
using testing_support::TempDir;

namespace {

constexpr TColor Fuchsia = rgbColor(255, 0, 255);
constexpr TColor White = rgbColor(255, 255, 255);

PictureHolder holderWith(const TempDir &dir, const RgbaPixels &px, const char *name = "p.png")
{
    testing_support::writePngRgba(dir.file(name), px);
    // The holder starts at 100 x 75. ZeroSizedPictureKeepsTheHoldersSize shows that this size is
    // used when a picture reports zero width.
    PictureHolder holder(100, 75);
    holder.loadFromFile(dir.file(name));
    return holder;
}

// A picture that draws nothing and says so, to see the holder's size rule.
class ZeroPicture : public Picture {
public:
    int width() const override { return 0; }
    int height() const override { return 7; }
    void draw(Raster &, const Rect &) const override {}
};

} // namespace

TEST(Compose, OnePixelGivesOneBySixtySix)
{
    TempDir dir;
    const PictureHolder holder = holderWith(dir, solid(1, 1, {10, 20, 30, 255}));
    Raster raster;
    ComposeInto(raster, holder, Fuchsia);
    ASSERT_EQ(raster.width(), 1);
    // The 65 band rows plus 1 picture row give 66.
    ASSERT_EQ(raster.height(), 66);
    for (int y = 0; y < 65; ++y)
        ASSERT_EQ(raster.pixel(0, y), (Rgb{255, 0, 255})) << y;
    EXPECT_EQ(raster.pixel(0, 65), (Rgb{10, 20, 30}));

    Raster preview;
    composePreview(preview, holder, Fuchsia);
    EXPECT_EQ(preview.width(), 249);
    EXPECT_EQ(preview.height(), 147);
    // 65 parts colour to 1 part picture, top to bottom.
    int pictureRows = 0;
    for (int y = 0; y < 147; ++y)
        pictureRows += preview.pixel(100, y) == Rgb{10, 20, 30};
    // Picture rows get about 147 / 66, which is roughly 2.2 of the preview's rows.
    EXPECT_NEAR(pictureRows, 147 / 66.0, 1.0);
    EXPECT_EQ(preview.pixel(0, 146), (Rgb{10, 20, 30}));
}

TEST(Compose, TransparencyShowsTheColourInProportion)
{
    TempDir dir;
    // Three pixels with alpha 0, 128 and 255: all colour, a half mix, and all picture.
    RgbaPixels px{3, 1, {0, 0, 0, 0, /**/ 0, 0, 0, 128, /**/ 50, 100, 150, 255}};
    const PictureHolder holder = holderWith(dir, px);
    Raster raster;
    ComposeInto(raster, holder, White);
    EXPECT_EQ(raster.pixel(0, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(raster.pixel(0, 65), (Rgb{255, 255, 255}));
    const Rgb half = raster.pixel(1, 65);
    EXPECT_NEAR(half.r, 127, 1); // the even mix of black and white
    EXPECT_EQ(half.r, half.g);
    EXPECT_EQ(raster.pixel(2, 65), (Rgb{50, 100, 150}));
}

TEST(Compose, BlendingStaysWithinOneUnitForEveryAlpha)
{
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned p : {0u, 1u, 77u, 200u, 255u})
            for (unsigned bg : {0u, 128u, 255u}) {
                // The exact mix is p·a/255 + bg·(1 − a/255). A tolerance of half a unit allows
                // only rounding.
                const double exact = p * a / 255.0 + bg * (1 - a / 255.0);
                ASSERT_NEAR(blendChannel(p, bg, a), exact, 0.5 + 1e-9) << p << " " << bg << " " << a;
            }
}

TEST(Compose, WideFlatPictureIsSqueezedIntoThePreview)
{
    TempDir dir;
    // Left half red, right half blue, 2000 x 100.
    RgbaPixels px{2000, 100, {}};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 2000; ++x)
            px.rgba.insert(px.rgba.end(), x < 1000 ? std::initializer_list<uint8_t>{255, 0, 0, 255}
                                                   : std::initializer_list<uint8_t>{0, 0, 255, 255});
    const PictureHolder holder = holderWith(dir, px);
    Raster raster;
    ComposeInto(raster, holder, Fuchsia);
    EXPECT_EQ(raster.width(), 2000);
    // The 100 picture rows plus the 65-row band give 165.
    EXPECT_EQ(raster.height(), 165);
    Raster preview(249, 147);
    scaleNearest(raster, preview);
    EXPECT_EQ(preview.pixel(0, 0), (Rgb{255, 0, 255}));
    // The bottom row keeps red on the left and blue on the right, so x is scaled independently of
    // y.
    EXPECT_EQ(preview.pixel(10, 146), (Rgb{255, 0, 0}));
    EXPECT_EQ(preview.pixel(240, 146), (Rgb{0, 0, 255}));
    // The band takes 65/165 of the height: distorted, not letterboxed.
    int bandRows = 0;
    for (int y = 0; y < 147; ++y)
        bandRows += preview.pixel(5, y) == Rgb{255, 0, 255};
    // The band gives 147 × 65 / 165, about 57.9 rows.
    EXPECT_NEAR(bandRows, 147 * 65 / 165.0, 1.0);
}

TEST(Compose, PreviewSamplesTheSamePixelsAsComposingAndScaling)
{
    TempDir dir;
    // A fixed seed makes the noise repeatable between runs.
    std::mt19937 rng(7);
    // These sizes give tall, wide, tiny and large pictures. 249 x 82 composes to exactly 249 x
    // 147, the preview size.
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 300}, {500, 3}, {640, 480}, {249, 82}};
    for (const auto &[w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        RgbaPixels px{w, h, {}};
        for (int i = 0; i < w * h * 4; ++i)
            px.rgba.push_back(static_cast<uint8_t>(rng()));
        const PictureHolder holder = holderWith(dir, px);
        Raster full, scaled(249, 147), preview;
        ComposeInto(full, holder, rgbColor(12, 200, 99));
        scaleNearest(full, scaled);
        composePreview(preview, holder, rgbColor(12, 200, 99));
        for (int y = 0; y < 147; ++y)
            for (int x = 0; x < 249; ++x)
                ASSERT_EQ(preview.pixel(x, y), scaled.pixel(x, y)) << x << "," << y;
    }
}

TEST(Compose, OpaqueBitmapShowsNoBackgroundEvenWithAnAlphaByte)
{
    TempDir dir;
    // 32-bit BMP, 1 x 1, BGRA with alpha 0: the fourth byte is ignored.
    testing_support::Bytes bmp;
    // The file size is 58, the 54-byte header plus 4 pixel bytes, and the pixels start at offset
    // 54.
    bmp.text("BM").u32(58).u32(0).u32(54);
    // BITMAPINFOHEADER: 1 x 1, one plane, 32 bits per pixel, no compression, 4 bytes of image.
    bmp.u32(40).i32(1).i32(1).u16(1).u16(32).u32(0).u32(4).u32(0).u32(0).u32(0).u32(0);
    // The pixel in B, G, R, A order, with alpha 0.
    bmp.u8(30).u8(20).u8(10).u8(0);
    testing_support::writeBytes(dir.file("a.bmp"), bmp.v);
    PictureHolder holder;
    holder.loadFromFile(dir.file("a.bmp"));
    Raster raster;
    ComposeInto(raster, holder, Fuchsia);
    // Row 65 is the first picture row, and row 64 is the last band row.
    EXPECT_EQ(raster.pixel(0, 65), (Rgb{10, 20, 30}));
    EXPECT_EQ(raster.pixel(0, 64), (Rgb{255, 0, 255}));
}

TEST(Compose, SmallerAfterLargerLeavesNothingOfTheFirst)
{
    TempDir dir;
    // Composing the larger picture first leaves a 300 x 265 raster, which the second compose must
    // fully replace.
    PictureHolder holder = holderWith(dir, solid(300, 200, {0, 255, 0, 255}), "big.png");
    Raster raster;
    ComposeInto(raster, holder, Fuchsia);
    testing_support::writePngRgba(dir.file("small.png"), solid(20, 10, {0, 0, 0, 0}));
    holder.loadFromFile(dir.file("small.png"));
    ComposeInto(raster, holder, Fuchsia);
    ASSERT_EQ(raster.width(), 20);
    // 10 picture rows plus 65 band rows; the transparent picture shows only fuchsia.
    ASSERT_EQ(raster.height(), 75);
    for (int y = 0; y < 75; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(raster.pixel(x, y), (Rgb{255, 0, 255}));
}

TEST(Compose, ZeroSizedPictureKeepsTheHoldersSize)
{
    PictureHolder holder(100, 75);
    // ZeroPicture reports width 0 and height 7. The holder's 100 x 75 is used instead, which with
    // the band gives 100 x 140.
    holder.assign(std::make_unique<ZeroPicture>());
    Raster raster;
    ComposeInto(raster, holder, White);
    EXPECT_EQ(raster.width(), 100);
    EXPECT_EQ(raster.height(), 140);
    EXPECT_EQ(raster.pixel(99, 139), (Rgb{255, 255, 255}));
    Raster preview;
    composePreview(preview, holder, White);
    EXPECT_EQ(preview.pixel(0, 146), (Rgb{255, 255, 255}));
}

TEST(Compose, SystemColourIsResolvedWhenComposing)
{
    TempDir dir;
    const PictureHolder holder = holderWith(dir, solid(2, 2, {0, 0, 0, 0}));
    struct Desktop : SystemColorProvider {
        Rgb face{1, 2, 3};
        Rgb systemColor(int index) const override { return index == 15 ? face : Rgb{}; }
    } desktop;
    Raster raster;
    // systemColor(15) yields a TColor that is resolved through desktop only while composing.
    ComposeInto(raster, holder, systemColor(15), desktop);
    EXPECT_EQ(raster.pixel(1, 66), (Rgb{1, 2, 3}));
    desktop.face = {9, 9, 9}; // the desktop changed its colours
    ComposeInto(raster, holder, systemColor(15), desktop);
    // Composing again picks up the changed face colour, so the resolved colour is not kept from
    // one compose to the next.
    EXPECT_EQ(raster.pixel(1, 0), (Rgb{9, 9, 9}));
}

TEST(Compose, RasterTooLargeForTheMachineIsRefused)
{
    Raster raster;
    try {
        // 2e9 × 2e9 pixels cannot be allocated, so setSize throws an Error.
        raster.setSize(2000000000, 2000000000);
        FAIL();
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
    }
    // After the failed resize the raster keeps its earlier empty size.
    EXPECT_EQ(raster.width(), 0);
}

TEST(Compose, ExportIsTheEncodedComposition)
{
    std::mt19937 rng(11);
    TempDir dir;
    const std::pair<int, int> sizes[] = {{1, 1}, {5, 195}, {64, 70}};
    for (const auto &[w, h] : sizes) {
        for (const bool alpha : {true, false}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (alpha ? " rgba" : " rgb"));
            Image image(w, h, alpha ? 4 : 3);
            for (int y = 0; y < h; ++y)
                for (size_t i = 0; i < image.stride(); ++i)
                    image.row(y)[i] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
            PictureHolder holder;
            holder.assign(std::make_unique<PixelPicture>(std::move(image)));
            Raster composed;
            ComposeInto(composed, holder, rgbColor(40, 50, 60));
            EncodedFile expected;
            // The reference is encoded from the composed rows directly: the callback returns each
            // raster row and ignores the scratch buffer.
            encodeJpeg(
                composed.width(), composed.height(), [&](int y, uint8_t *) { return composed.row(y); },
                ToMemory{expected});
            exportComposition(HeldPicture{holder}, rgbColor(40, 50, 60), ToFile{dir.file("out.jpg")});
            const std::vector<uint8_t> got = testing_support::readBytes(dir.file("out.jpg"));
            // The exported file must equal the in-memory encoding byte for byte.
            ASSERT_EQ(got, std::vector<uint8_t>(expected.data(), expected.data() + expected.size));
        }
    }
}
