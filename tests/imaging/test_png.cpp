#include "error.h"
#include "formats.h"
#include "readers.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace imaging;
using testing_support::TempDir;

namespace {

// A PNG written chunk by chunk, so that tests can damage any part of it.
struct PngBuilder {
    uint32_t width = 1, height = 1;
    int depth = 8, colorType = 6, interlace = 0;
    std::vector<uint8_t> palette, trns;
    std::vector<std::vector<uint8_t>> rows; // raw scanlines without filter bytes
    size_t chunkSize = 0;                   // image data split into chunks of this many bytes (0: one chunk)
    bool end = true;                        // the closing chunk

    static void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
    {
        const uint32_t n = static_cast<uint32_t>(data.size());
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(n >> s));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(crc >> s));
    }

    std::vector<uint8_t> idat() const
    {
        std::vector<uint8_t> raw;
        for (const auto &r : rows) {
            raw.push_back(0);
            raw.insert(raw.end(), r.begin(), r.end());
        }
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::vector<uint8_t> z(size);
        compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
        z.resize(size);
        return z;
    }

    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<uint8_t> ihdr;
        for (uint32_t v : {width, height})
            for (int s = 24; s >= 0; s -= 8)
                ihdr.push_back(static_cast<uint8_t>(v >> s));
        ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colorType), 0, 0,
                                 static_cast<uint8_t>(interlace)});
        chunk(out, "IHDR", ihdr);
        chunk(out, "gAMA", {0, 0, 0xB1, 0x8F}); // ignored: must change nothing
        if (!palette.empty())
            chunk(out, "PLTE", palette);
        if (!trns.empty())
            chunk(out, "tRNS", trns);
        const std::vector<uint8_t> data = idat();
        const size_t step = chunkSize ? chunkSize : std::max<size_t>(data.size(), 1);
        for (size_t at = 0; at < data.size(); at += step)
            chunk(out, "IDAT",
                  {data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(std::min(data.size(), at + step))});
        if (end)
            chunk(out, "IEND", {});
        return out;
    }
};

std::unique_ptr<Picture> readBytes(const std::vector<uint8_t> &bytes)
{
    return readPng(MemorySource(bytes.data(), bytes.size()));
}

// The pixel as the composition would show it over black and over white:
// together they give the colour and the alpha.
struct Seen {
    Rgb onBlack, onWhite;
};

Seen pixelAt(const Picture &p, int x, int y)
{
    Raster black(p.width(), p.height()), white(p.width(), p.height());
    black.fill({0, 0, 0});
    white.fill({255, 255, 255});
    p.draw(black, {0, 0, p.width(), p.height()});
    p.draw(white, {0, 0, p.width(), p.height()});
    return {black.pixel(x, y), white.pixel(x, y)};
}

struct GoodCase {
    const char *name;
    PngBuilder png;
    int x, y;
    Rgb onBlack, onWhite;
};

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

} // namespace

TEST(Png, ColourTypesDepthsAndTransparency)
{
    const Rgb K{0, 0, 0}, W{255, 255, 255};
    std::vector<GoodCase> cases;
    // Grey 1 bit: 1 0 -> white black.
    cases.push_back({"grey1", {2, 1, 1, 0, 0, {}, {}, {bytes({0b10000000})}}, 0, 0, W, W});
    cases.push_back({"grey1 second", {2, 1, 1, 0, 0, {}, {}, {bytes({0b10000000})}}, 1, 0, K, K});
    // Grey 2 bits: value 1 of 3 -> 85.
    cases.push_back({"grey2", {1, 1, 2, 0, 0, {}, {}, {bytes({0b01000000})}}, 0, 0, {85, 85, 85}, {85, 85, 85}});
    // Grey 4 bits: value 10 of 15 -> 170.
    cases.push_back({"grey4", {1, 1, 4, 0, 0, {}, {}, {bytes({0xA0})}}, 0, 0, {170, 170, 170}, {170, 170, 170}});
    // Grey 8 with the one transparent grey value 7.
    cases.push_back({"grey8 tRNS hit", {2, 1, 8, 0, 0, {}, bytes({0, 7}), {bytes({7, 9})}}, 0, 0, K, W});
    cases.push_back(
        {"grey8 tRNS miss", {2, 1, 8, 0, 0, {}, bytes({0, 7}), {bytes({7, 9})}}, 1, 0, {9, 9, 9}, {9, 9, 9}});
    // Grey 16 scaled to 8 bits by rounding (0x8100 / 257 = 128.498 -> 128, 0x8101 -> 129).
    cases.push_back({"grey16",
                     {2, 1, 16, 0, 0, {}, {}, {bytes({0x81, 0x00, 0x81, 0x01})}},
                     0,
                     0,
                     {128, 128, 128},
                     {128, 128, 128}});
    cases.push_back({"grey16 next",
                     {2, 1, 16, 0, 0, {}, {}, {bytes({0x81, 0x00, 0x81, 0x01})}},
                     1,
                     0,
                     {129, 129, 129},
                     {129, 129, 129}});
    // RGB 8 with tRNS naming (10, 20, 30).
    cases.push_back({"rgb8 tRNS",
                     {2, 1, 8, 2, 0, {}, bytes({0, 10, 0, 20, 0, 30}), {bytes({10, 20, 30, 10, 20, 31})}},
                     0,
                     0,
                     K,
                     W});
    cases.push_back({"rgb8 tRNS other",
                     {2, 1, 8, 2, 0, {}, bytes({0, 10, 0, 20, 0, 30}), {bytes({10, 20, 30, 10, 20, 31})}},
                     1,
                     0,
                     {10, 20, 31},
                     {10, 20, 31}});
    // RGB 16.
    cases.push_back({"rgb16",
                     {1, 1, 16, 2, 0, {}, {}, {bytes({0xFF, 0xFF, 0x00, 0x00, 0x40, 0x00})}},
                     0,
                     0,
                     {255, 0, 64},
                     {255, 0, 64}});
    // Palette 4 bits with alpha for entry 1 (half) and none given for entry 2 (opaque).
    cases.push_back({"palette alpha",
                     {3, 1, 4, 3, 0, bytes({1, 2, 3, 200, 100, 0, 9, 8, 7}), bytes({255, 128}), {bytes({0x12, 0x00})}},
                     0,
                     0,
                     {100, 50, 0},
                     {227, 177, 127}});
    cases.push_back({"palette no alpha entry",
                     {3, 1, 4, 3, 0, bytes({1, 2, 3, 200, 100, 0, 9, 8, 7}), bytes({255, 128}), {bytes({0x12, 0x00})}},
                     1,
                     0,
                     {9, 8, 7},
                     {9, 8, 7}});
    // Grey with alpha, 8 bits: grey 200, alpha 0 -> the background.
    cases.push_back({"grey alpha", {1, 1, 8, 4, 0, {}, {}, {bytes({200, 0})}}, 0, 0, K, W});
    // RGBA 8, half transparent red.
    cases.push_back(
        {"rgba8 half", {1, 1, 8, 6, 0, {}, {}, {bytes({255, 0, 0, 128})}}, 0, 0, {128, 0, 0}, {255, 127, 127}});
    // RGBA 16, opaque.
    cases.push_back({"rgba16",
                     {1, 1, 16, 6, 0, {}, {}, {bytes({0, 0, 0xFF, 0xFF, 0x12, 0x34, 0xFF, 0xFF})}},
                     0,
                     0,
                     {0, 255, 18},
                     {0, 255, 18}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = readBytes(c.png.build());
        ASSERT_EQ(picture->width(), static_cast<int>(c.png.width));
        ASSERT_EQ(picture->height(), static_cast<int>(c.png.height));
        const Seen seen = pixelAt(*picture, c.x, c.y);
        EXPECT_EQ(seen.onBlack, c.onBlack);
        EXPECT_EQ(seen.onWhite, c.onWhite);
        testing_support::expectExportBothWays(c.png.build(), "png", true);
    }
}

TEST(Png, InterlacedMatchesTheSameRowsNonInterlaced)
{
    // Adam7 with libpng's writer: 9 x 9 so that every pass holds pixels.
    TempDir dir;
    testing_support::RgbaPixels px{9, 9, {}};
    for (int i = 0; i < 81; ++i)
        px.rgba.insert(px.rgba.end(), {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), 7,
                                       static_cast<uint8_t>(i % 2 ? 255 : 100)});
    testing_support::writePngRgba(dir.file("plain.png"), px);
    // Interlaced copy through libpng's low-level writer.
    PngBuilder b;
    b.width = b.height = 9;
    b.colorType = 6;
    // Build the interlaced stream by hand: the seven passes in order.
    const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    std::vector<uint8_t> raw;
    for (int p = 0; p < 7; ++p) {
        for (int y = start[p][1]; y < 9; y += step[p][1]) {
            std::vector<uint8_t> row;
            for (int x = start[p][0]; x < 9; x += step[p][0])
                row.insert(row.end(), px.rgba.begin() + (y * 9 + x) * 4, px.rgba.begin() + (y * 9 + x) * 4 + 4);
            if (row.empty())
                continue;
            raw.push_back(0);
            raw.insert(raw.end(), row.begin(), row.end());
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(size);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PngBuilder::chunk(file, "IHDR", bytes({0, 0, 0, 9, 0, 0, 0, 9, 8, 6, 0, 0, 1}));
    PngBuilder::chunk(file, "IDAT", z);
    PngBuilder::chunk(file, "IEND", {});

    auto interlaced = readBytes(file);
    auto plain = loadPictureFile(dir.file("plain.png"));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const Seen a = pixelAt(*interlaced, x, y), c = pixelAt(*plain, x, y);
            ASSERT_EQ(a.onBlack, c.onBlack) << x << "," << y;
            ASSERT_EQ(a.onWhite, c.onWhite) << x << "," << y;
        }
    testing_support::expectExportBothWays(file, "png", false);
    testing_support::expectExportBothWays(dir.file("plain.png"), true);
}

TEST(Png, DamagedFilesGiveTheirMessages)
{
    const std::string badHeader =
        "The file being read is not a valid \"Portable Network Graphics\" image because it contains an invalid "
        "header. This file may be corrupted, try obtaining it again";
    const std::string unexpectedEnd = "This \"Portable Network Graphics\" image is invalid because the decoder found "
                                      "an unexpected end of the file.";
    PngBuilder good;
    good.width = 4;
    good.height = 4;
    good.rows.assign(4, std::vector<uint8_t>(16, 77));
    const std::vector<uint8_t> file = good.build();
    const size_t idatAt = [&] {
        for (size_t i = 8; i + 4 < file.size(); ++i)
            if (std::memcmp(&file[i], "IDAT", 4) == 0)
                return i;
        return size_t{0};
    }();
    ASSERT_GT(idatAt, 0u);

    auto cut = [&](size_t n) { return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(n)); };
    auto flip = [&](size_t at) {
        auto f = file;
        f[at] ^= 0x55;
        return f;
    };
    PngBuilder zeroWidth = good;
    zeroWidth.width = 0;
    PngBuilder badDepth = good;
    badDepth.depth = 5;
    std::vector<uint8_t> badZlib = file;
    badZlib[idatAt + 4] = 0xFF; // the zlib header of the image data
    {
        // Keep the chunk's CRC right so only the compressed data is wrong.
        const uint32_t len = static_cast<uint32_t>(badZlib[idatAt - 4] << 24 | badZlib[idatAt - 3] << 16
                                                   | badZlib[idatAt - 2] << 8 | badZlib[idatAt - 1]);
        const uLong crc = crc32(0, &badZlib[idatAt], len + 4);
        for (int k = 0; k < 4; ++k)
            badZlib[idatAt + 4 + len + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    }

    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {{}, badHeader},
        {bytes({'G', 'I', 'F', '8', '9', 'a', 0, 0}), badHeader},
        {cut(7), badHeader},
        {cut(8), unexpectedEnd},                // signature only
        {cut(20), unexpectedEnd},               // inside the header chunk
        {cut(idatAt + 10), unexpectedEnd},      // inside the image data
        {cut(file.size() - 12), unexpectedEnd}, // everything but the closing chunk
        {cut(file.size() - 1), unexpectedEnd},  // closing chunk cut short
        {flip(16), "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of "
                   "data (crc error). This file may be corrupted, try obtaining it again"},
        {zeroWidth.build(), "This \"Portable Network Graphics\" image is not valid because its header (IHDR) is "
                            "invalid. This file may be corrupted, try obtaining it again"},
        {badDepth.build(), "This \"Portable Network Graphics\" image is not valid because its header (IHDR) is "
                           "invalid. This file may be corrupted, try obtaining it again"},
        {badZlib, "This \"Portable Network Graphics\" image is not valid because its image data is damaged. This "
                  "file may be corrupted, try obtaining it again"},
    };
    int i = 0;
    for (const auto &[bytesIn, message] : cases) {
        SCOPED_TRACE(i++);
        try {
            readBytes(bytesIn);
            ADD_FAILURE() << "accepted";
        } catch (const Error &e) {
            EXPECT_EQ(e.what(), message);
        }
        testing_support::expectExportBothWays(bytesIn, "png", true);
    }
}

TEST(Png, HugeClaimWithItsDataIsRefusedBeforeAllocating)
{
    // 200000 x 200000 grey pixels of 1 bit: 5 GB of rows, which zlib cannot
    // code in less than 4.8 MB; the data is there (it need not inflate, as the
    // memory is checked first), the 120 GB of pixels are not.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PngBuilder::chunk(png, "IHDR", bytes({0, 3, 0x0D, 0x40, 0, 3, 0x0D, 0x40, 1, 0, 0, 0, 0}));
    PngBuilder::chunk(png, "IDAT", std::vector<uint8_t>(size_t{25000} * 200000 / 1032, 0));
    PngBuilder::chunk(png, "IEND", {});
    try {
        readBytes(png);
        FAIL();
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
    }
}

TEST(Png, ClaimBeyondItsDataEndsAsItsDataDoes)
{
    // zlib codes at most 1032 bytes in one: a size the image data cannot hold
    // ends as decoding it would, before any size limit (the memory's, the JPEG
    // encoder's) has a say.
    const std::string damaged = "This \"Portable Network Graphics\" image is not valid because its image data is "
                                "damaged. This file may be corrupted, try obtaining it again";
    const std::string unexpectedEnd = "This \"Portable Network Graphics\" image is invalid because the decoder found "
                                      "an unexpected end of the file.";
    auto claim = [](uint32_t w, uint32_t h, bool end) {
        PngBuilder p;
        p.width = w;
        p.height = h;
        p.rows.assign(1, std::vector<uint8_t>(16, 0));
        p.end = end;
        return p.build();
    };
    const std::pair<const char *, std::vector<uint8_t>> cases[] = {
        {"100000 x 100000, complete", claim(100000, 100000, true)},
        {"2147483647 x 1, complete", claim(2147483647, 1, true)},
        {"70000 x 1, complete", claim(70000, 1, true)},
        {"1 x 70000, complete", claim(1, 70000, true)},
    };
    for (const auto &[name, file] : cases) {
        SCOPED_TRACE(name);
        try {
            readBytes(file);
            ADD_FAILURE() << "accepted";
        } catch (const Error &e) {
            EXPECT_EQ(e.what(), damaged);
        }
        testing_support::expectExportBothWays(file, "png", true);
    }
    try {
        readBytes(claim(100000, 100000, false));
        ADD_FAILURE() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.what(), unexpectedEnd);
    }

    // A flat picture comes within a fraction of the bound (zlib reaches about
    // 1030:1), here over many small data chunks: it loads.
    PngBuilder flat;
    flat.width = 4000;
    flat.height = 3000;
    flat.colorType = 0;
    flat.rows.assign(3000, std::vector<uint8_t>(4000, 0));
    flat.chunkSize = 64;
    const auto picture = readBytes(flat.build());
    EXPECT_EQ(picture->width(), 4000);
    EXPECT_EQ(pixelAt(*picture, 3999, 2999).onWhite, (Rgb{0, 0, 0}));
}

TEST(Png, LoadsFromDiskThroughTheTable)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("UPPER.PNG"), {2, 1, {1, 2, 3, 255, 4, 5, 6, 0}});
    auto picture = loadPictureFile(dir.file("UPPER.PNG"));
    EXPECT_EQ(picture->width(), 2);
    EXPECT_EQ(pixelAt(*picture, 0, 0).onWhite, (Rgb{1, 2, 3}));
    EXPECT_EQ(pixelAt(*picture, 1, 0).onWhite, (Rgb{255, 255, 255}));
}
