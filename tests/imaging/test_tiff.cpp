/*
 * Checks the TIFF reader against files that libtiff itself writes from small Page descriptions:
 * each test builds pages, writes them with writeTiff, loads them with loadPictureFile and compares
 * pixels fetched by rgbaAt. Cases cover codecs, bit depths, colour models, alpha kinds, planes,
 * tiles, orientation, Lab and several pages; others patch the written bytes through entryOf to
 * damage a directory, or assemble a header by hand that claims a huge size. Most cases also pass
 * the file to expectExportBothWays, so the streamed and the held export must agree, or fail alike,
 * on the same input.
 */
#include "error.h"
#include "formats.h"
#include "readers.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>

using namespace imaging;
using testing_support::TempDir;

namespace {

using testing_support::Rgba;
using testing_support::rgbaAt;

// One page of a TIFF file, written by libtiff itself.
struct Page {
    // By default two pixels in one row of 8-bit contiguous RGB, uncompressed and unturned, unless
    // a case changes them.
    uint32_t width = 2, height = 1;
    uint16_t bits = 8, samples = 3;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_NONE;
    std::vector<uint16_t> extra; // kinds of the extra samples
    // PLANARCONFIG_SEPARATE stores each sample in its own plane, written one plane after the
    // other.
    uint16_t planar = PLANARCONFIG_CONTIG;
    // Written as the Orientation tag only; the samples are stored in the same order whatever its
    // value.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint32_t tile = 0;              // tile side, 0 for strips
    bool oneStrip = false;          // the whole picture in one strip, else strips of a row
    std::vector<uint16_t> colormap; // red, green and blue tables of 2^bits entries each
    std::vector<unsigned> values;   // every sample of every pixel, top row first
};

// The samples `first`, `first + step`, ... of one row, packed at `bits` bits.
std::vector<uint8_t> packRow(const Page &p, uint32_t y, unsigned first, unsigned step, unsigned count)
{
    std::vector<uint8_t> out;
    // acc gathers samples of fewer than 8 bits until a whole byte is full; used counts the bits it
    // holds.
    unsigned acc = 0, used = 0;
    for (unsigned i = 0; i < count; ++i) {
        // values is laid out pixel by pixel, so sample first + i x step of row y sits at y x width
        // x samples + first + i x step; for a separate plane step equals samples, picking that
        // plane's sample from each pixel.
        const unsigned v = p.values[y * p.width * p.samples + first + i * step];
        if (p.bits == 16 || p.bits == 32) { // whole samples in the machine's byte order
            const uint32_t wide = v;
            const uint16_t narrow = static_cast<uint16_t>(v);
            const auto *b =
                p.bits == 16 ? reinterpret_cast<const uint8_t *>(&narrow) : reinterpret_cast<const uint8_t *>(&wide);
            out.insert(out.end(), b, b + p.bits / 8);
            continue;
        }
        // Each sample is masked to its width and shifted in below the earlier ones, so the first
        // sample ends up in the high bits.
        acc = acc << p.bits | (v & ((1u << p.bits) - 1));
        used += p.bits;
        // The depths that take this path here, 1, 2 and 4, divide 8, so used reaches 8 exactly.
        if (used == 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc = used = 0;
        }
    }
    // A part-filled byte is padded with zero bits at the low end: 2-bit samples {1, 3} leave acc 7
    // with used 4, pushed as 0x70.
    if (used)
        out.push_back(static_cast<uint8_t>(acc << (8 - used)));
    return out;
}

void writeTiff(const std::string &path, const std::vector<Page> &pages)
{
    // Mode "w" creates or replaces the file; each Page becomes one directory, in the order given.
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (const Page &p : pages) {
        // values must hold exactly width x height x samples entries, or packRow would read past
        // its end.
        ASSERT_EQ(p.values.size(), size_t{p.width} * p.height * p.samples);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
        // ExtraSamples takes a count followed by the array of kinds.
        if (!p.extra.empty())
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(p.extra.size()), p.extra.data());
        if (!p.colormap.empty()) {
            // The colormap holds three tables of equal length, passed as separate red, green and
            // blue pointers; at 4 bits n is 16.
            const size_t n = p.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
        }
        if (p.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            // In RGB colour mode libtiff takes RGB rows and converts them to YCbCr itself, so the
            // same values serve both JPEG cases.
            if (p.photometric == PHOTOMETRIC_YCBCR)
                TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // Separate planes are written one sample kind at a time, each pixel then giving one
        // sample; contiguous data is one plane carrying every sample of each pixel.
        const unsigned planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
        const unsigned perPixel = planes == 1 ? p.samples : 1;
        if (p.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tile);
            // One tile's byte count for the current layout, the same for every tile including
            // those the picture only partly covers.
            const tmsize_t tileBytes = TIFFTileSize(tif);
            for (unsigned s = 0; s < planes; ++s)
                for (uint32_t ty = 0; ty < p.height; ty += p.tile)
                    for (uint32_t tx = 0; tx < p.width; tx += p.tile) {
                        // A fresh zeroed buffer for each tile leaves the area beyond the right and
                        // bottom edges zero; at 33 x 17 with side 16, the tile at x 32 covers one
                        // column and those at y 16 one row.
                        std::vector<uint8_t> buf(static_cast<size_t>(tileBytes));
                        // Every tile row takes the same number of bytes, so the tile size divides
                        // evenly by the side.
                        const size_t rowBytes = buf.size() / p.tile;
                        for (uint32_t y = ty; y < std::min(ty + p.tile, p.height); ++y) {
                            const uint32_t cols = std::min(p.tile, p.width - tx);
                            const auto row =
                                packRow(p, y, tx * p.samples + s, planes == 1 ? 1 : p.samples, cols * perPixel);
                            std::memcpy(buf.data() + (y - ty) * rowBytes, row.data(), row.size());
                        }
                        // A tile is addressed by its top-left pixel and its plane; a negative
                        // return means the write failed.
                        ASSERT_GE(TIFFWriteTile(tif, buf.data(), tx, ty, 0, static_cast<uint16_t>(s)), 0);
                    }
        } else {
            // Strips of one row, except where the codec wants whole blocks.
            const bool blocks = p.compression == COMPRESSION_JPEG;
            // oneStrip joins the codec block case in taking the whole height as one strip;
            // otherwise each row is its own strip.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, blocks || p.oneStrip ? p.height : 1u);
            for (unsigned s = 0; s < planes; ++s)
                for (uint32_t y = 0; y < p.height; ++y) {
                    auto row = packRow(p, y, s, planes == 1 ? 1 : p.samples, p.width * perPixel);
                    // TIFFWriteScanline returns 1 for a row written; rows go in order within each
                    // plane, as strips of one row need.
                    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(s)), 1);
                }
        }
        // Writing the directory closes this page, so the next Page starts a new one.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

// Every pixel the same samples.
std::vector<unsigned> solid(uint32_t w, uint32_t h, std::vector<unsigned> px)
{
    // Repeats one pixel's samples w x h times: solid(16, 16, {40, 160, 220}) gives 768 values.
    std::vector<unsigned> v;
    for (uint32_t i = 0; i < w * h; ++i)
        v.insert(v.end(), px.begin(), px.end());
    return v;
}

std::string messageOf(const std::string &path)
{
    try {
        // Any load that does not throw counts as "loaded", so a test can compare a single string.
        loadPictureFile(path);
        return "loaded";
    } catch (const Error &e) {
        return e.what();
    }
}

// The first entry with `tag` in the first directory of a little-endian file.
uint8_t *entryOf(std::vector<uint8_t> &b, uint16_t tag)
{
    // The first directory's offset is the 32-bit value at byte 4 of the header, and the directory
    // starts with its 16-bit entry count.
    uint32_t ifd = 0;
    uint16_t count = 0;
    std::memcpy(&ifd, b.data() + 4, 4);
    std::memcpy(&count, b.data() + ifd, 2);
    for (uint16_t i = 0; i < count; ++i) {
        // Entries follow the count at 12 bytes each: tag, type, value count and a 4-byte value or
        // offset, read here in the machine's byte order.
        uint8_t *e = b.data() + ifd + 2 + 12 * i;
        uint16_t t = 0;
        std::memcpy(&t, e, 2);
        if (t == tag)
            return e;
    }
    // nullptr when the first directory has no entry with this tag.
    return nullptr;
}

// One decoding check: the page to write, the pixel to read, its expected RGBA and how far each
// channel may stray.
struct TiffCase {
    const char *name;
    Page page;
    int x, y;
    Rgba expected;
    // Allowed difference per channel, used by the lossy JPEG cases.
    int tolerance = 0;
    bool alpha = false; // whether the picture keeps an alpha channel
};

std::vector<TiffCase> tiffCases()
{
    // Two pixels, (10, 20, 30) and (200, 150, 100); each lossless codec must give back the second
    // one exactly.
    const std::vector<unsigned> rgbRow = {10, 20, 30, 200, 150, 100};
    std::vector<TiffCase> cases;
    for (uint16_t c : std::initializer_list<uint16_t>{COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                                      COMPRESSION_PACKBITS}) {
        Page p;
        p.compression = c;
        p.values = rgbRow;
        cases.push_back({"rgb8 by codec", p, 1, 0, {200, 150, 100, 255}});
    }
    {
        Page p;
        p.width = p.height = 16;
        p.compression = COMPRESSION_JPEG;
        p.values = solid(16, 16, {40, 160, 220});
        // JPEG is lossy, so both cases allow 4 levels per channel; the YCbCr case differs only in
        // its photometric tag, libtiff doing the conversion.
        cases.push_back({"jpeg rgb", p, 5, 7, {40, 160, 220, 255}, 4});
        p.photometric = PHOTOMETRIC_YCBCR;
        cases.push_back({"jpeg ycbcr", p, 9, 3, {40, 160, 220, 255}, 4});
    }
    for (uint16_t c :
         std::initializer_list<uint16_t>{COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4, COMPRESSION_CCITTRLE}) {
        Page p;
        p.width = 9;
        p.height = 2;
        p.bits = 1;
        p.samples = 1;
        p.photometric = PHOTOMETRIC_MINISWHITE;
        p.compression = c;
        // Nine pixels wide, so each row spans two bytes; with MinIsWhite a 1 is black, so the
        // ninth pixel of row 0 is black and the fourth of row 1 is white.
        p.values = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
        cases.push_back({"fax black", p, 8, 0, {0, 0, 0, 255}});
        cases.push_back({"fax white", p, 3, 1, {255, 255, 255, 255}});
    }
    {
        Page p;
        p.samples = 1;
        p.photometric = PHOTOMETRIC_MINISBLACK;
        p.bits = 2;
        // Grey scales to 8 bits in proportion to its range: 2-bit 1 of 3 gives 85, 4-bit 10 of 15
        // gives 170, and 16-bit 0xC0C0 gives 192.
        p.values = {1, 3};
        cases.push_back({"grey 2 bits", p, 0, 0, {85, 85, 85, 255}});
        p.bits = 4;
        p.values = {10, 0};
        cases.push_back({"grey 4 bits", p, 0, 0, {170, 170, 170, 255}});
        p.bits = 8;
        p.values = {7, 99};
        cases.push_back({"grey 8 bits", p, 1, 0, {99, 99, 99, 255}});
        p.bits = 16;
        p.values = {0, 0xC0C0};
        cases.push_back({"grey 16 bits", p, 1, 0, {192, 192, 192, 255}});
        p.bits = 1;
        p.values = {1, 0};
        // With MinIsBlack a 1-bit 1 is white, the opposite of the fax cases above.
        cases.push_back({"bilevel", p, 0, 0, {255, 255, 255, 255}});
    }
    {
        Page p;
        p.bits = 16;
        // Each 16-bit sample must read back as its 8-bit value: 0xFFFF, 0x8080 and 0 as 255, 128
        // and 0.
        p.values = {0xFFFF, 0x8080, 0, 0x1010, 0x2020, 0x3030};
        cases.push_back({"rgb 16 bits", p, 0, 0, {255, 128, 0, 255}});
    }
    for (uint16_t bits : std::initializer_list<uint16_t>{4, 8}) {
        Page p;
        p.samples = 1;
        p.bits = bits;
        p.photometric = PHOTOMETRIC_PALETTE;
        // Each colour table holds 2^bits entries of 16 bits; entry 2's 0xFFFF, 0x8000 and 0x1000
        // are expected as 255, 128 and 16.
        const size_t n = size_t{1} << bits;
        p.colormap.assign(3 * n, 0);
        p.colormap[2] = 0xFFFF;         // red of entry 2
        p.colormap[n + 2] = 0x8000;     // green of entry 2
        p.colormap[2 * n + 2] = 0x1000; // blue of entry 2
        p.values = {0, 2};
        cases.push_back({"palette", p, 1, 0, {255, 128, 16, 255}});
    }
    {
        Page p;
        p.samples = 4;
        p.photometric = PHOTOMETRIC_SEPARATED;
        // Ink samples: full magenta and yellow with no cyan or black give red; full black alone
        // gives black.
        p.values = {0, 255, 255, 0, 0, 0, 0, 255};
        cases.push_back({"cmyk red", p, 0, 0, {255, 0, 0, 255}});
        cases.push_back({"cmyk black", p, 1, 0, {0, 0, 0, 255}});
        p.bits = 16;
        // At 16 bits, half yellow (0x8080) takes blue down to 127.
        p.values = {0, 0xFFFF, 0x8080, 0, 0, 0, 0, 0xFFFF};
        cases.push_back({"cmyk 16 bits", p, 0, 0, {255, 0, 127, 255}});
        p.height = 2;
        // A second row of full cyan, read from a 16 x 16 tile, must come out as (0, 255, 255).
        p.values = {0, 0xFFFF, 0x8080, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0};
        p.tile = 16;
        cases.push_back({"cmyk 16 bits tiled", p, 0, 1, {0, 255, 255, 255}});
    }
    {
        // Premultiplied 64 of alpha 128 is straight 128.
        Page p;
        p.samples = 4;
        p.extra = {EXTRASAMPLE_ASSOCALPHA};
        p.values = {64, 32, 0, 128, 0, 0, 0, 0};
        cases.push_back({"associated alpha comes out straight", p, 0, 0, {128, 64, 0, 128}, 0, true});
        p.extra = {EXTRASAMPLE_UNASSALPHA};
        // Straight samples are expected unchanged, including the colour of a fully clear pixel.
        p.values = {200, 100, 50, 128, 9, 9, 9, 0};
        cases.push_back({"unassociated alpha as stored", p, 0, 0, {200, 100, 50, 128}, 0, true});
        cases.push_back({"unassociated alpha zero", p, 1, 0, {9, 9, 9, 0}, 0, true});
        // A further sample after the alpha is passed over.
        p.samples = 5;
        p.extra = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
        p.values = {200, 100, 50, 128, 77, 9, 9, 9, 0, 77};
        cases.push_back({"unassociated alpha and one more sample", p, 0, 0, {200, 100, 50, 128}, 0, true});
        p.extra = {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED};
        p.values = {64, 32, 0, 128, 77, 0, 0, 0, 0, 77};
        cases.push_back({"associated alpha and one more sample", p, 0, 0, {128, 64, 0, 128}, 0, true});
        p.samples = 4;
        p.extra = {EXTRASAMPLE_UNASSALPHA};
        p.bits = 16;
        // Straight alpha at 16 bits: 0xC8C8, 0x6464, 0x3232 and 0x8080 read back as 200, 100, 50
        // and 128.
        p.values = {0xC8C8, 0x6464, 0x3232, 0x8080, 0, 0, 0, 0xFFFF};
        cases.push_back({"unassociated alpha 16 bits", p, 0, 0, {200, 100, 50, 128}, 0, true});
        p.bits = 8;
        // The same straight alpha again, in one LZW-compressed tile.
        p.tile = 16;
        p.compression = COMPRESSION_LZW;
        p.values = {200, 100, 50, 128, 1, 2, 3, 255};
        cases.push_back({"tiled", p, 1, 0, {1, 2, 3, 255}, 0, true});
    }
    {
        Page p;
        p.samples = 2;
        p.photometric = PHOTOMETRIC_MINISBLACK;
        p.extra = {EXTRASAMPLE_ASSOCALPHA};
        // Grey 50 premultiplied at alpha 100 comes back as 50 x 255 / 100 = 127.5, expected as
        // 128.
        p.values = {50, 100, 0, 0};
        cases.push_back({"grey associated alpha", p, 0, 0, {128, 128, 128, 100}, 0, true});
    }
    {
        Page p;
        p.planar = PLANARCONFIG_SEPARATE;
        // values stay interleaved pixel by pixel even for separate planes; writeTiff picks each
        // plane's samples out of them.
        p.values = {10, 20, 30, 200, 150, 100};
        cases.push_back({"planes", p, 0, 0, {10, 20, 30, 255}});
    }
    return cases;
}

} // namespace

TEST(Tiff, VariantsDecodeToEightBitStraightAlpha)
{
    TempDir dir;
    for (const TiffCase &c : tiffCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case.tif");
        // Each case overwrites the same file, so only the current page is on disk.
        writeTiff(path, {c.page});
        const auto picture = loadPictureFile(path);
        ASSERT_EQ(picture->width(), static_cast<int>(c.page.width));
        ASSERT_EQ(picture->height(), static_cast<int>(c.page.height));
        ASSERT_NE(picture->pixels(), nullptr);
        // Only the cases whose page carries an alpha extra sample expect the loaded picture to
        // keep an alpha channel.
        EXPECT_EQ(picture->pixels()->hasAlpha(), c.alpha);
        const Rgba got = rgbaAt(*picture, c.x, c.y);
        // JPEG cases compare within their tolerance; the rest have tolerance 0 and must match
        // exactly.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.expected[i], c.tolerance) << "channel " << i;
        // Strips and tiles stream; 16-bit CMYK is converted whole.
        const bool streams = !(c.page.photometric == PHOTOMETRIC_SEPARATED && c.page.bits == 16);
        testing_support::expectExportBothWays(path, streams);
    }
}

TEST(Tiff, StraightAndAssociatedAlphaBlendSideBySide)
{
    // The same colour at the same alpha, stored straight and premultiplied
    // (ExtraSamples), must blend to the same pixel: straight as
    // colour x alpha + background x (1 - alpha), premultiplied as
    // colour + background x (1 - alpha). Pixels: half, clear, opaque.
    struct Layout {
        const char *name;
        uint16_t bits, photometric, planar;
    };
    const Layout layouts[] = {
        {"rgb 8 bits", 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG},
        {"rgb 16 bits", 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG},
        {"rgb planes", 8, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE},
        {"grey 8 bits", 8, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG},
        {"grey planes", 8, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE}, // as libtiff's minisblack-2c-8b-alpha
    };
    // The straight colour, drawn with alpha half, zero and full in the three pixels.
    const std::array<int, 3> straight = {200, 100, 50};
    const std::array<int, 3> alphas = {128, 0, 255};
    TempDir dir;
    for (const Layout &l : layouts)
        for (const uint16_t kind : std::initializer_list<uint16_t>{EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA})
            for (const Rgb background : {Rgb{255, 255, 255}, Rgb{0, 0, 255}, Rgb{0, 0, 0}}) {
                const bool associated = kind == EXTRASAMPLE_ASSOCALPHA;
                SCOPED_TRACE(std::string(l.name) + (associated ? ", associated" : ", straight") + " over "
                             + std::to_string(background.r) + "," + std::to_string(background.g) + ","
                             + std::to_string(background.b));
                const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK;
                const unsigned colours = grey ? 1 : 3;
                Page p;
                p.width = 3;
                p.bits = l.bits;
                p.photometric = l.photometric;
                p.planar = l.planar;
                p.samples = static_cast<uint16_t>(colours + 1);
                p.extra = {kind};
                // 257 spreads an 8-bit value over 16 bits, 128 becoming 0x8080.
                const unsigned scale = l.bits == 16 ? 257 : 1;
                for (const int a : alphas) {
                    for (unsigned c = 0; c < colours; ++c) {
                        // Premultiplying rounds to nearest: 200 at alpha 128 gives (25600 + 127) /
                        // 255 = 100.
                        const int v = associated ? (straight[c] * a + 127) / 255 : straight[c];
                        p.values.push_back(static_cast<unsigned>(v) * scale);
                    }
                    // The alpha sample follows the colour samples, as ExtraSamples declares it.
                    p.values.push_back(static_cast<unsigned>(a) * scale);
                }
                writeTiff(dir.file("a.tiff"), {p});
                const auto picture = loadPictureFile(dir.file("a.tiff"));
                Raster raster(3, 1);
                // The raster starts as the background, so the drawn picture blends over it.
                raster.fill(background);
                picture->draw(raster, {0, 0, 3, 1});
                for (int x = 0; x < 3; ++x) {
                    const Rgb got = raster.pixel(x, 0);
                    const std::array<int, 3> bg = {background.r, background.g, background.b};
                    const std::array<int, 3> out = {got.r, got.g, got.b};
                    for (unsigned c = 0; c < 3; ++c) {
                        // A grey page holds one colour, 200, which is expected in all three
                        // channels.
                        const double colour = straight[grey ? 0 : c];
                        const double a = alphas[static_cast<size_t>(x)] / 255.0;
                        // The expectation is always the straight blend; premultiplied input must
                        // land within one level of it despite its rounding.
                        EXPECT_NEAR(out[c], colour * a + bg[c] * (1 - a), 1.0) << "pixel " << x << " channel " << c;
                    }
                }
            }
    // Half of (128, 64, 0) premultiplied over white.
    Page p;
    p.samples = 4;
    p.extra = {EXTRASAMPLE_ASSOCALPHA};
    // Stored (64, 32, 0) at alpha 128: each channel gains 255 x 127 / 255 = 127 from white, giving
    // 191, 159 and 127.
    p.values = {64, 32, 0, 128, 0, 0, 0, 0};
    writeTiff(dir.file("a.tiff"), {p});
    const auto picture = loadPictureFile(dir.file("a.tiff"));
    Raster white(2, 1);
    white.fill({255, 255, 255});
    picture->draw(white, {0, 0, 2, 1});
    EXPECT_EQ(white.pixel(0, 0), (Rgb{191, 159, 127}));
    // The second pixel is fully clear, so white stays as it was.
    EXPECT_EQ(white.pixel(1, 0), (Rgb{255, 255, 255}));
}

TEST(Tiff, EveryCodecInStripsAndTilesOfSizesThatCutTheTiles)
{
    // Every codec, in strips and in 16 x 16 tiles, at sizes that leave the
    // right and bottom tiles part empty; every pixel is checked on both roads.
    // The largest comes in one strip too big to decode whole (in strips
    // only), so it is read a row at a time.
    struct Codec {
        uint16_t compression;
        bool bilevel;
        int tolerance;
    };
    const Codec codecs[] = {
        {COMPRESSION_NONE, false, 0},     {COMPRESSION_LZW, false, 0},     {COMPRESSION_ADOBE_DEFLATE, false, 0},
        {COMPRESSION_PACKBITS, false, 0}, {COMPRESSION_JPEG, false, 8},    {COMPRESSION_CCITTFAX3, true, 0},
        {COMPRESSION_CCITTFAX4, true, 0}, {COMPRESSION_CCITTRLE, true, 0}, {COMPRESSION_NONE, true, 0},
    };
    // 33 x 17 leaves the last column of tiles one pixel wide and the last row of tiles one pixel
    // tall; 1100 x 1000 is the large case.
    const std::pair<uint32_t, uint32_t> sizes[] = {{10, 8}, {33, 17}, {64, 64}, {1100, 1000}};
    TempDir dir;
    for (const Codec &codec : codecs)
        for (const uint32_t tile : {0u, 16u})
            for (const auto &[w, h] : sizes) {
                // Tiles are tried only up to 64 x 64, so the largest size runs in strips alone.
                if (tile && w > 64)
                    continue;
                SCOPED_TRACE(std::to_string(codec.compression) + (codec.bilevel ? " bilevel " : " rgb ")
                             + (tile ? "tiles " : "strips ") + std::to_string(w) + "x" + std::to_string(h));
                Page p;
                p.width = w;
                p.height = h;
                p.compression = codec.compression;
                p.tile = tile;
                // Only 1100 x 1000 is wider than 64, and it is written as one strip.
                p.oneStrip = w > 64;
                std::vector<Rgba> expected;
                if (codec.bilevel) {
                    p.bits = 1;
                    p.samples = 1;
                    p.photometric = PHOTOMETRIC_MINISWHITE;
                }
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        if (codec.bilevel) {
                            // Ink wherever x (y + 1) is a multiple of 3: the whole first column,
                            // and every pixel in rows 2, 5 and so on.
                            const bool ink = (x * y + x) % 3 == 0;
                            p.values.push_back(ink ? 1 : 0);
                            const int v = ink ? 0 : 255;
                            expected.push_back({v, v, v, 255});
                        } else {
                            // Red and green follow the position, wrapping at 256, so a row or
                            // column read from the wrong place shows up; blue stays 100.
                            const unsigned r = 4 * x % 256, g = 4 * y % 256;
                            p.values.insert(p.values.end(), {r, g, 100});
                            expected.push_back({static_cast<int>(r), static_cast<int>(g), 100, 255});
                        }
                    }
                const std::string path = dir.file("codec.tif");
                writeTiff(path, {p});
                std::unique_ptr<Picture> picture;
                try {
                    picture = loadPictureFile(path);
                } catch (const Error &e) {
                    ADD_FAILURE() << e.what();
                    continue;
                }
                ASSERT_EQ(picture->width(), static_cast<int>(w));
                ASSERT_EQ(picture->height(), static_cast<int>(h));
                // Only the first three wrong channels are reported, so a broken large picture does
                // not flood the log.
                int wrong = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const Rgba got = rgbaAt(*picture, static_cast<int>(x), static_cast<int>(y));
                        const Rgba &want = expected[y * w + x];
                        for (int i = 0; i < 4; ++i)
                            if (std::abs(got[i] - want[i]) > codec.tolerance && wrong++ < 3)
                                ADD_FAILURE() << "pixel " << x << "," << y << " channel " << i << ": " << got[i]
                                              << " for " << want[i];
                    }
                // Every codec, in strips or in tiles, is expected to stream.
                testing_support::expectExportBothWays(path, true);
            }
}

TEST(Tiff, FramesAreDrawnAsStoredWhateverTheirOrientation)
{
    // The picture's size is the size stored in the file and the rows come as
    // stored, first row at the top and first column at the left, for all eight
    // Orientation values (Pillow's g4_orientation_1 to _8 store one page so).
    struct Kind {
        const char *name;
        Page page;
    };
    std::vector<Kind> kinds;
    {
        Page p;
        p.width = 3;
        p.height = 2;
        // Six distinct colours, so any flip or turn would move a value.
        for (unsigned i = 0; i < 6; ++i)
            p.values.insert(p.values.end(), {40 * i, 255 - 30 * i, 7 * i});
        kinds.push_back({"rgb strips", p});
        p.tile = 16;
        kinds.push_back({"rgb tiles", p});
        p.tile = 0;
        p.planar = PLANARCONFIG_SEPARATE;
        kinds.push_back({"rgb planes", p});
    }
    {
        Page p;
        p.width = 3;
        p.height = 2;
        p.bits = 1;
        p.samples = 1;
        p.photometric = PHOTOMETRIC_MINISWHITE;
        p.compression = COMPRESSION_CCITTFAX4;
        // The top row has two black pixels on the left; the bottom row is white.
        p.values = {1, 1, 0, 0, 0, 0};
        kinds.push_back({"g4", p});
    }
    {
        Page p;
        p.width = 3;
        p.height = 2;
        p.bits = 16;
        p.samples = 4;
        p.photometric = PHOTOMETRIC_SEPARATED;
        for (unsigned i = 0; i < 6; ++i)
            p.values.insert(p.values.end(), {i * 0x2000, 0, 0xFFFF - i * 0x2000, 0});
        kinds.push_back({"cmyk 16 bits strips", p});
        p.tile = 16;
        kinds.push_back({"cmyk 16 bits tiles", p});
    }
    TempDir dir;
    for (const Kind &kind : kinds) {
        writeTiff(dir.file("stored.tif"), {kind.page});
        // The top-left copy is the reference that every orientation must match.
        const auto stored = loadPictureFile(dir.file("stored.tif"));
        const bool cmyk16 = kind.page.photometric == PHOTOMETRIC_SEPARATED;
        // Orientation values run from 1, top-left, to 8, left-bottom.
        for (uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
            SCOPED_TRACE(std::string(kind.name) + ", orientation " + std::to_string(orientation));
            Page p = kind.page;
            p.orientation = orientation;
            const std::string path = dir.file("turned.tif");
            writeTiff(path, {p});
            const auto picture = loadPictureFile(path);
            // Orientations 5 to 8, which swap the axes when honoured, must still keep the stored 3
            // x 2 size.
            ASSERT_EQ(picture->width(), 3);
            ASSERT_EQ(picture->height(), 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(rgbaAt(*picture, x, y), rgbaAt(*stored, x, y)) << "pixel " << x << "," << y;
            // 16-bit CMYK is the only kind here that is not expected to stream.
            testing_support::expectExportBothWays(path, !cmyk16);
        }
    }
}

TEST(Tiff, LabIsTakenAsD50AndAdaptedToSrgb)
{
    // L*a*b* (relative to D50) against LittleCMS (`transicc -i '*Lab' -o
    // '*sRGB' -t 1`, clipped); white must stay white (it came out 255, 252,
    // 219). ImageMagick 6 takes the samples as relative to D65 and differs on
    // saturated blues by up to 6 levels here.
    struct Lab {
        int L, a, b;
        Rgba srgb;
    };
    const Lab colours[] = {
        {255, 0, 0, {255, 255, 255, 255}},   {0, 0, 0, {0, 0, 0, 255}},          {128, 0, 0, {119, 119, 119, 255}},
        {128, 100, 0, {255, 0, 125, 255}},   {128, -100, 0, {0, 152, 117, 255}}, {150, 30, 40, {202, 119, 72, 255}},
        {100, -20, -30, {0, 103, 141, 255}}, {255, -1, 2, {254, 255, 251, 255}},
    };
    TempDir dir;
    for (const uint16_t bits : std::initializer_list<uint16_t>{8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        Page p;
        // One row, one pixel for each colour.
        p.width = static_cast<uint32_t>(std::size(colours));
        p.bits = bits;
        p.photometric = PHOTOMETRIC_CIELAB;
        for (const Lab &c : colours) {
            // At 8 bits L runs 0 to 255 and a and b are signed bytes, -100 stored as 156; at 16
            // bits L is scaled by 257 and a and b by 256 as signed 16-bit values, -100 becoming
            // 39936.
            if (bits == 8)
                p.values.insert(p.values.end(), {static_cast<unsigned>(c.L), static_cast<unsigned>(c.a & 0xFF),
                                                 static_cast<unsigned>(c.b & 0xFF)});
            else // L over 65535, a and b in 1/256
                p.values.insert(p.values.end(),
                                {static_cast<unsigned>(c.L * 257), static_cast<unsigned>((c.a * 256) & 0xFFFF),
                                 static_cast<unsigned>((c.b * 256) & 0xFFFF)});
        }
        writeTiff(dir.file("lab.tif"), {p});
        const auto picture = loadPictureFile(dir.file("lab.tif"));
        for (size_t i = 0; i < std::size(colours); ++i) {
            const Rgba got = rgbaAt(*picture, static_cast<int>(i), 0);
            // Each channel may differ from the reference by one level.
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], colours[i].srgb[c], 1) << "colour " << i << " channel " << c;
        }
        testing_support::expectExportBothWays(dir.file("lab.tif"), true);
    }
}

TEST(Tiff, MultiPageFileGivesItsFirstPage)
{
    TempDir dir;
    Page first;
    // The first page is two red pixels and the second a blue 3 x 3, so both size and colour show
    // which page was read.
    first.values = {255, 0, 0, 255, 0, 0};
    Page second;
    second.width = second.height = 3;
    second.values = solid(3, 3, {0, 0, 255});
    writeTiff(dir.file("pages.tif"), {first, second});
    const auto picture = loadPictureFile(dir.file("pages.tif"));
    EXPECT_EQ(picture->width(), 2);
    EXPECT_EQ(picture->height(), 1);
    EXPECT_EQ(rgbaAt(*picture, 1, 0), (Rgba{255, 0, 0, 255}));
}

TEST(Tiff, OtherFormatsUnderATiffNameLoadByTheirContent)
{
    TempDir dir;
    // A real PNG named .tif; the expected pixels show it was read by its content, not its name.
    testing_support::writePngRgba(dir.file("png.tif"), {1, 1, {9, 8, 7, 100}});
    auto png = loadPictureFile(dir.file("png.tif"));
    EXPECT_EQ(rgbaAt(*png, 0, 0), (Rgba{9, 8, 7, 100}));

    // A 1 x 1 24-bit bitmap.
    testing_support::Bytes bmp;
    // BMP file header (58 bytes in all, pixels at byte 54) and a 40-byte info header for 1 x 1 at
    // 24 bits, uncompressed, with 4 bytes of pixel data.
    bmp.text("BM").u32(58).u32(0).u32(54).u32(40).i32(1).i32(1).u16(1).u16(24).u32(0).u32(4).u32(0).u32(0).u32(0).u32(
        0);
    // The pixel is stored blue, green, red, then one byte pads the row to 4 bytes, so it reads as
    // (1, 2, 3).
    bmp.u8(3).u8(2).u8(1).u8(0);
    testing_support::writeBytes(dir.file("bmp.TIFF"), bmp.v);
    EXPECT_EQ(rgbaAt(*loadPictureFile(dir.file("bmp.TIFF")), 0, 0), (Rgba{1, 2, 3, 255}));

    // A JPEG from libjpeg.
    testing_support::writeBytes(dir.file("jpeg.tif"),
                                testing_support::encodeJpeg(
                                    8, 8, JCS_RGB, 3, [](jpeg_compress_struct &c) { jpeg_set_quality(&c, 95, TRUE); },
                                    [](int, uint8_t *row) {
                                        for (int x = 0; x < 8; ++x)
                                            row[3 * x] = 250, row[3 * x + 1] = 120, row[3 * x + 2] = 10;
                                    }));
    // JPEG is lossy, so the middle pixel may differ by 4 levels.
    const Rgba jpeg = rgbaAt(*loadPictureFile(dir.file("jpeg.tif")), 4, 4);
    EXPECT_NEAR(jpeg[0], 250, 4);
    EXPECT_NEAR(jpeg[1], 120, 4);
    EXPECT_NEAR(jpeg[2], 10, 4);

    // A damaged PNG under a TIFF name fails as a TIFF would.
    auto cut = testing_support::readBytes(dir.file("png.tif"));
    // Cutting off the last 20 bytes leaves a PNG too short to decode.
    cut.resize(cut.size() - 20);
    testing_support::writeBytes(dir.file("cut_png.tif"), cut);
    EXPECT_EQ(messageOf(dir.file("cut_png.tif")), "Invalid image");
    // The damaged file fails both ways, so the export check returns early for it and compares only
    // the messages.
    for (const char *name : {"png.tif", "bmp.TIFF", "jpeg.tif", "cut_png.tif"})
        testing_support::expectExportBothWays(dir.file(name), true);
}

TEST(Tiff, DamagedFilesAreInvalidImagesAndStayQuiet)
{
    TempDir dir;
    Page good;
    good.width = good.height = 8;
    good.compression = COMPRESSION_ADOBE_DEFLATE;
    good.values = solid(8, 8, {1, 2, 3});
    writeTiff(dir.file("good.tif"), {good});
    const std::vector<uint8_t> bytes = testing_support::readBytes(dir.file("good.tif"));
    auto probe = bytes;
    // Confirms entryOf finds a tag in this file before the cases below depend on it.
    ASSERT_NE(entryOf(probe, TIFFTAG_STRIPOFFSETS), nullptr);
    Page wide = good;
    // The same picture at 32 bits a sample, which must load as an invalid image.
    wide.bits = 32;
    writeTiff(dir.file("wide.tif"), {wide});
    // Uncompressed strips of one row; libtiff writes their byte counts as shorts.
    Page plain = good;
    plain.compression = COMPRESSION_NONE;
    writeTiff(dir.file("plain.tif"), {plain});
    // Sets the byte count of the second strip, the second short in the array stored apart from the
    // entry, since 8 shorts do not fit its 4-byte field.
    auto secondStripBytes = [&](uint16_t count) {
        auto b = testing_support::readBytes(dir.file("plain.tif"));
        const uint8_t *entry = entryOf(b, TIFFTAG_STRIPBYTECOUNTS);
        uint16_t type = 0;
        uint32_t array = 0;
        std::memcpy(&type, entry + 2, 2);
        std::memcpy(&array, entry + 8, 4);
        EXPECT_EQ(type, TIFF_SHORT);
        std::memcpy(b.data() + array + 2, &count, 2);
        return b;
    };

    // Each case starts from its own copy of the good file, so changes never pile up.
    auto with = [&](auto change) {
        auto b = bytes;
        change(b);
        return b;
    };
    auto setShort = [](std::vector<uint8_t> &b, uint16_t tag, uint16_t value) {
        // A single short sits in the first two bytes of the entry's value field.
        std::memcpy(entryOf(b, tag) + 8, &value, 2);
    };
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"header only", {'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"directory past the end", with([](auto &b) { b[4] = 0xF0, b[5] = 0xFF, b[6] = 0xFF; })},
        {"directory cut", std::vector<uint8_t>(bytes.begin(), bytes.end() - 40)},
        {"pixel data damaged", with([](auto &b) { std::memset(b.data() + 8, 0xA5, 6); })},
        {"strip past the end", with([](auto &b) {
             // Reads where the strip offsets are stored and moves the first strip far past the end
             // of the file.
             uint32_t array = 0;
             std::memcpy(&array, entryOf(b, TIFFTAG_STRIPOFFSETS) + 8, 4);
             const uint32_t far = 0xFFFFFF00;
             std::memcpy(b.data() + array, &far, 4);
         })},
        {"unknown compression", with([&](auto &b) { setShort(b, TIFFTAG_COMPRESSION, 12345); })},
        {"compression outside our set", with([&](auto &b) { setShort(b, TIFFTAG_COMPRESSION, COMPRESSION_LZMA); })},
        {"zero width", with([&](auto &b) { setShort(b, TIFFTAG_IMAGEWIDTH, 0); })},
        {"32-bit samples", testing_support::readBytes(dir.file("wide.tif"))},
        {"strip without data", secondStripBytes(0)},
    };
    for (const auto &[name, b] : cases) {
        SCOPED_TRACE(name);
        testing_support::writeBytes(dir.file("bad.tif"), b);
        // Anything printed to stderr while loading is captured; it must be nothing.
        testing::internal::CaptureStderr();
        const std::string message = messageOf(dir.file("bad.tif"));
        const std::string printed = testing::internal::GetCapturedStderr();
        // Every kind of damage must give the same message.
        EXPECT_EQ(message, "Invalid image");
        EXPECT_EQ(printed, "");
        // A failing file takes the export check's early return, which requires matching messages
        // and no streamed file.
        testing_support::expectExportBothWays(dir.file("bad.tif"), true);
    }
}

TEST(Tiff, BlankPicturesPackedTightStillLoadInStripsAndTiles)
{
    // Large enough that every codec's least byte count for the size counts,
    // and blank, so each codec packs it about as tight as it can.
    TempDir dir;
    for (const uint16_t compression :
         std::initializer_list<uint16_t>{COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW,
                                         COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG, COMPRESSION_CCITTFAX4})
        for (const uint32_t tile : {0u, 512u}) {
            SCOPED_TRACE(std::to_string(compression) + (tile ? " tiled" : " in strips"));
            Page p;
            // 1024 x 1024 pixels, or four tiles of 512 x 512.
            p.width = p.height = 1024;
            p.samples = 1;
            const bool fax = compression == COMPRESSION_CCITTFAX4;
            p.bits = fax ? 1 : 8;
            p.photometric = fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            p.compression = compression;
            p.tile = tile;
            // All samples zero: black under MinIsBlack, white under the fax's MinIsWhite.
            p.values.assign(size_t{p.width} * p.height, 0);
            const std::string path = dir.file("blank.tif");
            writeTiff(path, {p});
            try {
                const auto picture = loadPictureFile(path);
                EXPECT_EQ(picture->width(), 1024);
                const uint8_t ink = fax ? 255 : 0;
                // The bottom-right pixel lies in the last strip or tile, so the whole picture must
                // have been read.
                EXPECT_EQ(rgbaAt(*picture, 1023, 1023), (Rgba{ink, ink, ink, 255}));
            } catch (const Error &e) {
                ADD_FAILURE() << e.what();
            }
        }
}

TEST(Tiff, HugeClaimIsRefusedBeforeDecoding)
{
    // A million by a million pixels claimed by a file of a few bytes: no
    // codec fits that in 4 bytes. CCITT codes a blank row in a bit, so with
    // a bit for each row only the memory it would take refuses it.
    const std::tuple<uint16_t, uint32_t, const char *> cases[] = {
        {COMPRESSION_ADOBE_DEFLATE, 4, "Invalid image"},
        {COMPRESSION_CCITTFAX4, 4, "Invalid image"},
        {COMPRESSION_CCITTFAX4, 1000000 / 8, "Out of system resources"},
    };
    // In the third case 1000000 / 8 = 125000 bytes give one bit to each of the million rows.
    for (const auto &[compression, stripBytes, expected] : cases) {
        SCOPED_TRACE(std::to_string(compression) + " in " + std::to_string(stripBytes) + " bytes");
        const uint32_t side = 1000000;
        testing_support::Bytes b;
        // Little-endian header with the directory at byte 8, holding 9 entries.
        b.text("II").u16(42).u32(8).u16(9);
        // Each entry holds one value directly in its 4-byte field.
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) { b.u16(tag).u16(type).u32(1).u32(value); };
        const bool fax = compression == COMPRESSION_CCITTFAX4;
        entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, side);
        entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, side);
        entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, fax ? 1 : 8);
        entry(TIFFTAG_COMPRESSION, TIFF_SHORT, compression);
        entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE);
        // Strip data starts at 122: 8 bytes of header, a 2-byte count, 9 entries of 12 bytes and a
        // 4-byte next-directory offset.
        entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 122);
        entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1);
        // One strip holds every row.
        entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, side);
        entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, stripBytes);
        // A zero next-directory offset ends the chain, then the strip's bytes follow, all zero.
        b.u32(0).pad(stripBytes);
        // The strip must start exactly where its offset says.
        ASSERT_EQ(b.v.size(), 122u + stripBytes);
        try {
            // Loads from the bytes in memory, with no file involved.
            readPicture(PictureClass::TWICImage, MemorySource(b.v.data(), b.v.size()));
            // Reaching this line means the claim was accepted, which fails the case.
            FAIL() << "accepted";
        } catch (const Error &e) {
            EXPECT_STREQ(e.what(), expected);
        }
    }
}
