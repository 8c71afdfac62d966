#include "buffer.h"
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

namespace {

enum class Scans { Sequential, Progressive, ComponentAlone };

// A width x height colour picture of soft gradients, sampled hSamp x vSamp
// (luma against chroma), in the given layout of scans.
std::vector<uint8_t> encodeScans(int width, int height, Scans scans, int hSamp = 2, int vSamp = 2,
                                 J_COLOR_SPACE space = JCS_RGB)
{
    const int components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    static jpeg_scan_info alone[4];
    return testing_support::encodeJpeg(
        width, height, space, components,
        [&](jpeg_compress_struct &cinfo) {
            cinfo.comp_info[0].h_samp_factor = hSamp;
            cinfo.comp_info[0].v_samp_factor = vSamp;
            if (scans == Scans::Progressive)
                jpeg_simple_progression(&cinfo);
            if (scans == Scans::ComponentAlone) {
                for (int i = 0; i < components; ++i)
                    alone[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
                cinfo.scan_info = alone;
                cinfo.num_scans = components;
            }
        },
        [&](int y, uint8_t *row) {
            for (int i = 0; i < width * components; ++i)
                row[i] = static_cast<uint8_t>((i / components + 2 * y + 40 * (i % components)) & 0xFF);
        });
}

} // namespace

// A file of several scans keeps every coefficient of the picture in libjpeg
// (64 of 2 bytes a block) until its last scan. Side by side those count in
// the shared budget, so a job that would take more waits to run alone instead
// of growing past what the budget saw. 2000 x 1500 at 4:4:4: 9 MB of pixels,
// 18 MB of coefficients; the budget leaves 18 MiB for buffers.
TEST(Jpeg, CoefficientsLibjpegKeepsCountInTheSharedBudget)
{
    constexpr uint64_t MiB = uint64_t{1} << 20;
    struct Reset {
        ~Reset() { setSharedMemoryBudget(0); }
    } reset;
    const struct {
        const char *name;
        Scans scans;
        bool fitsBesideItsPixels;
    } cases[] = {
        {"sequential, one scan", Scans::Sequential, true},
        {"progressive", Scans::Progressive, false},
        {"sequential, a scan for each component", Scans::ComponentAlone, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = encodeScans(2000, 1500, c.scans, 1, 1);
        const MemorySource source(bytes.data(), bytes.size());
        setSharedMemoryBudget(24 * MiB);
        if (c.fitsBesideItsPixels)
            EXPECT_EQ(readPicture(PictureClass::TJPEGImage, source)->width(), 2000);
        else
            EXPECT_THROW(readPicture(PictureClass::TJPEGImage, source), OutOfResources);
        // Whatever happened, the charge went back with the decoder.
        EXPECT_NO_THROW(MemoryBlock(18 * MiB));
        setSharedMemoryBudget(48 * MiB);
        EXPECT_EQ(readPicture(PictureClass::TJPEGImage, source)->width(), 2000);
    }
}

// What is charged for libjpeg is also all it may take for its coefficients
// (past that it stops rather than allocate): every layout of scans and
// sampling decodes within it. Narrow and tall, so that its tables and pools
// weigh the most beside its rows.
TEST(Jpeg, EveryLayoutDecodesWithinWhatIsChargedForIt)
{
    const struct {
        const char *name;
        Scans scans;
        int h, v;
        J_COLOR_SPACE space;
    } cases[] = {
        {"progressive 4:2:0", Scans::Progressive, 2, 2, JCS_RGB},
        {"progressive 4:4:4", Scans::Progressive, 1, 1, JCS_RGB},
        {"progressive 4:2:2", Scans::Progressive, 2, 1, JCS_RGB},
        {"progressive 4:1:1", Scans::Progressive, 4, 1, JCS_RGB},
        {"progressive 4:4:0", Scans::Progressive, 1, 2, JCS_RGB},
        {"progressive 4x2 luma", Scans::Progressive, 4, 2, JCS_RGB},
        {"progressive grey", Scans::Progressive, 1, 1, JCS_GRAYSCALE},
        {"progressive cmyk", Scans::Progressive, 1, 1, JCS_CMYK},
        {"component scans 4:2:0", Scans::ComponentAlone, 2, 2, JCS_RGB},
        {"component scans cmyk", Scans::ComponentAlone, 1, 1, JCS_CMYK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = encodeScans(17, 2001, c.scans, c.h, c.v, c.space);
        const auto picture = readPicture(PictureClass::TJPEGImage, MemorySource(bytes.data(), bytes.size()));
        EXPECT_EQ(picture->width(), 17);
        EXPECT_EQ(picture->height(), 2001);
    }
}
