#include "error.h"
#include "formats.h"
#include "readers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <jerror.h>

using namespace imaging;
using testing_support::TempDir;

namespace {

struct JpegCase {
    const char *name;
    J_COLOR_SPACE input;  // what the rows hold
    J_COLOR_SPACE stored; // what the file holds
    bool progressive = false;
    int restartRows = 0;
};

// A 16 x 16 picture: left half one colour, right half another.
constexpr uint8_t Left[3] = {200, 40, 40}, Right[3] = {30, 90, 220};

std::vector<uint8_t> encode(const JpegCase &c)
{
    const int components = c.input == JCS_GRAYSCALE ? 1 : c.input == JCS_CMYK ? 4 : 3;
    return testing_support::encodeJpeg(
        16, 16, c.input, components,
        [&c](jpeg_compress_struct &cinfo) {
            jpeg_set_colorspace(&cinfo, c.stored);
            jpeg_set_quality(&cinfo, 95, TRUE);
            if (c.progressive)
                jpeg_simple_progression(&cinfo);
            cinfo.restart_in_rows = c.restartRows;
        },
        [components](int, uint8_t *row) {
            for (int x = 0; x < 16; ++x) {
                const uint8_t *rgb = x < 8 ? Left : Right;
                // Adobe-style inverted CMYK: the stored value is 255 - ink; K ink 0.
                const uint8_t samples[4] = {rgb[0], rgb[1], rgb[2], 255};
                std::copy_n(samples, components, row + components * x);
            }
        });
}

Rgb pixelOf(const Picture &p, int x, int y)
{
    Raster r(p.width(), p.height());
    p.draw(r, {0, 0, p.width(), p.height()});
    return r.pixel(x, y);
}

void expectNear(Rgb got, const uint8_t *want, int tolerance)
{
    EXPECT_NEAR(got.r, want[0], tolerance);
    EXPECT_NEAR(got.g, want[1], tolerance);
    EXPECT_NEAR(got.b, want[2], tolerance);
}

int jpegErrorOf(const std::vector<uint8_t> &bytes)
{
    try {
        readPicture(PictureClass::TJPEGImage, MemorySource(bytes.data(), bytes.size()));
    } catch (const Error &e) {
        int n = -1;
        if (std::sscanf(e.what(), "JPEG error #%d", &n) == 1)
            return n;
        ADD_FAILURE() << e.what();
    }
    return -1;
}

} // namespace

TEST(Jpeg, ColourSpacesAndCodingModesDecodeToRgb)
{
    const JpegCase cases[] = {
        {"ycbcr", JCS_RGB, JCS_YCbCr},
        {"rgb stored as rgb", JCS_RGB, JCS_RGB},
        {"progressive", JCS_RGB, JCS_YCbCr, true},
        {"restart markers", JCS_RGB, JCS_YCbCr, false, 1},
        {"cmyk (adobe inverted)", JCS_CMYK, JCS_CMYK},
        {"ycck (adobe inverted)", JCS_CMYK, JCS_YCCK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = encode(c);
        auto picture = readPicture(PictureClass::TJPEGImage, MemorySource(bytes.data(), bytes.size()));
        ASSERT_EQ(picture->width(), 16);
        ASSERT_EQ(picture->height(), 16);
        expectNear(pixelOf(*picture, 2, 5), Left, 8);
        expectNear(pixelOf(*picture, 13, 12), Right, 8);
        testing_support::expectExportBothWays(bytes, "jpg", !c.progressive);
    }
}

TEST(Jpeg, GreyscaleBecomesGrey)
{
    const auto bytes = encode({"grey", JCS_GRAYSCALE, JCS_GRAYSCALE});
    auto picture = readPicture(PictureClass::TJPEGImage, MemorySource(bytes.data(), bytes.size()));
    const Rgb left = pixelOf(*picture, 1, 1), right = pixelOf(*picture, 14, 1);
    EXPECT_NEAR(left.r, Left[0], 4);
    EXPECT_EQ(left.r, left.g);
    EXPECT_EQ(left.g, left.b);
    EXPECT_NEAR(right.r, Right[0], 4);
}

TEST(Jpeg, RejectedFilesGiveTheDecodersMessageNumber)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("really_png.jpg"), {1, 1, {1, 2, 3, 255}});
    try {
        loadPictureFile(dir.file("really_png.jpg"));
        FAIL();
    } catch (const Error &e) {
        EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(JERR_NO_SOI));
    }

    const auto good = encode({"ycbcr", JCS_RGB, JCS_YCbCr});
    EXPECT_EQ(jpegErrorOf({}), JERR_INPUT_EMPTY);
    EXPECT_EQ(jpegErrorOf({0xFF, 0xD8}), JERR_NO_IMAGE); // SOI and nothing else
    auto badPrecision = good;
    for (size_t i = 2; i + 4 < badPrecision.size(); ++i)
        if (badPrecision[i] == 0xFF && badPrecision[i + 1] == 0xC0) {
            badPrecision[i + 4] = 7; // SOF with 7-bit samples
            break;
        }
    EXPECT_EQ(jpegErrorOf(badPrecision), JERR_BAD_PRECISION);
    for (const auto &bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF, 0xD8}, badPrecision})
        testing_support::expectExportBothWays(bytes, "jpg", true);
    testing_support::expectExportBothWays(dir.file("really_png.jpg"), true);
}

TEST(Jpeg, TruncatedDataOnlyWarnsAndStillLoads)
{
    const auto good = encode({"ycbcr", JCS_RGB, JCS_YCbCr});
    size_t sos = 0;
    for (size_t i = 2; i + 1 < good.size() && !sos; ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA)
            sos = i;
    ASSERT_GT(sos, 0u);
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(sos) + 20);
    auto picture = readPicture(PictureClass::TJPEGImage, MemorySource(cut.data(), cut.size()));
    EXPECT_EQ(picture->width(), 16);
    testing_support::expectExportBothWays(cut, "jpg", true);
}

TEST(Jpeg, TinyFileClaimingAHugePictureIsRefusedAtOnce)
{
    // 272 bytes found by fuzzing: a frame of hundreds of megapixels and almost no data.
    const auto bytes = testing_support::readBytes(testing_support::dataFile("fuzz/jpeg/truncated_huge_claim.jpg"));
    ASSERT_EQ(bytes.size(), 272u);
    EXPECT_EQ(jpegErrorOf(bytes), JERR_INPUT_EOF);
}
