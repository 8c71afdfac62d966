/*
 * Tests the bitmap reader by building BMP files byte by byte from a Dib description, decoding them
 * with readPicture and comparing the drawn pixels, top row first. build writes the 14-byte file
 * header, an info header of the chosen size, masks, colour table and pixel bits, and pixels draws
 * the decoded picture onto a raster prefilled with a sentinel colour. The tests cover bit depths,
 * header sizes, row orders and RLE; malformed files that must raise the Invalid message; a huge
 * claim backed by a sparse source; pixel offsets that point before the colour table ends; and a
 * large file of many rows.
 */
#include "error.h"
#include "formats.h"
#include "readers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace imaging;
using testing_support::Bytes;

namespace {

// The exact message every case in MalformedFilesAreInvalid must throw.
const char *const Invalid = "Bitmap image is not valid";

// The tests fill these fields by aggregate initialisation in declaration order: headerSize, width,
// height, bitCount, compression, colorsUsed, masks, palette, bits. The defaults describe a 2 x 2,
// 24-bit, uncompressed bitmap with a 40-byte header.
struct Dib {
    uint32_t headerSize = 40;
    int32_t width = 2, height = 2;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> masks;   // after a 40-byte header, or inside larger ones
    std::vector<uint32_t> palette; // 0x00RRGGBB
    std::vector<uint8_t> bits;
    int64_t offsetField = -1; // the file header's pixel offset; -1: where the pixels are
};

std::vector<uint8_t> build(const Dib &d)
{
    Bytes dib;
    // A 12-byte core header stores width and height in 16 bits and has no compression, image-size
    // or colour-count fields.
    if (d.headerSize == 12) {
        dib.u32(12).u16(static_cast<unsigned>(d.width)).u16(static_cast<unsigned>(d.height)).u16(1).u16(d.bitCount);
    } else {
        dib.u32(d.headerSize).i32(d.width).i32(d.height).u16(1).u16(d.bitCount).u32(d.compression);
        // Writes the image-size field as the length of bits, 2835 pixels per metre on both axes,
        // colorsUsed and zero important colours, which closes the 40 bytes.
        dib.u32(static_cast<uint32_t>(d.bits.size())).u32(2835).u32(2835).u32(d.colorsUsed).u32(0);
        // Larger headers hold four masks at bytes 40 to 55, with missing ones written as zero,
        // then zeros up to headerSize: 108 pads 52 bytes, and 124 pads 68.
        if (d.headerSize > 40) {
            for (size_t i = 0; i < 4; ++i)
                dib.u32(i < d.masks.size() ? d.masks[i] : 0);
            dib.pad(d.headerSize - 56);
        } else {
            for (uint32_t m : d.masks)
                dib.u32(m);
        }
    }
    for (uint32_t c : d.palette) {
        // Each entry is stored blue, green, red, plus a zero byte except in core-header files,
        // whose entries are three bytes.
        dib.u8(c & 0xFF).u8(c >> 8 & 0xFF).u8(c >> 16 & 0xFF);
        if (d.headerSize != 12)
            dib.u8(0);
    }
    Bytes file;
    // The bits follow the file header, info header, masks and palette directly. With a 40-byte
    // header and two palette entries this is 14 + 40 + 8 = 62.
    const uint32_t offset = 14 + static_cast<uint32_t>(dib.v.size());
    file.text("BM").u32(offset + static_cast<uint32_t>(d.bits.size())).u32(0);
    file.u32(d.offsetField >= 0 ? static_cast<uint32_t>(d.offsetField) : offset);
    file.raw(dib.v).raw(d.bits);
    return file.v;
}

std::vector<Rgb> pixels(const std::vector<uint8_t> &bytes)
{
    // The fill of {1, 2, 3} matches none of the test colours, so any pixel that draw leaves
    // untouched makes the comparison fail.
    auto picture = readPicture(PictureClass::TBitmap, MemorySource(bytes.data(), bytes.size()));
    Raster r(picture->width(), picture->height());
    r.fill({1, 2, 3});
    picture->draw(r, {0, 0, r.width(), r.height()});
    std::vector<Rgb> out;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            out.push_back(r.pixel(x, y));
    return out;
}

const Rgb R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255}, K{0, 0, 0}, W{255, 255, 255};

} // namespace

TEST(Bmp, DepthsHeadersAndRowOrders)
{
    struct Case {
        const char *name;
        Dib dib;
        std::vector<Rgb> expected; // top row first
    };
    // In "24 bit", each 2-pixel row takes 6 bytes padded to 8. The first stored row, bytes 0,0,255
    // then 0,255,0, is red and green and is the bottom row; the second, blue and black, is the top
    // row.
    const std::vector<Case> cases = {
        // Bottom-up: the first stored row is the bottom one.
        {"24 bit", {40, 2, 2, 24, 0, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}}, {B, K, R, G}},
        {"24 bit top-down",
         {40, 2, -2, 24, 0, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}},
         {R, G, B, K}},
        {"32 bit fourth byte ignored", {40, 2, 1, 32, 0, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0, 7}}, {R, B}},
        {"1 bit", {40, 3, 1, 1, 0, 0, {}, {0x000000, 0xFFFFFF}, {0b10100000, 0, 0, 0}}, {W, K, W}},
        {"4 bit", {40, 2, 1, 4, 0, 3, {}, {0xFF0000, 0x00FF00, 0x0000FF}, {0x21, 0, 0, 0}}, {B, G}},
        {"8 bit", {40, 2, 1, 8, 0, 2, {}, {0xFF0000, 0x00FF00}, {1, 0, 0, 0}}, {G, R}},
        {"8 bit index beyond the palette is black", {40, 1, 1, 8, 0, 1, {}, {0xFFFFFF}, {9, 0, 0, 0}}, {K}},
        {"16 bit 555", {40, 2, 1, 16, 0, 0, {}, {}, {0x00, 0x7C, 0x1F, 0x00}}, {R, B}},
        {"16 bit 565 bitfields", {40, 2, 1, 16, 3, 0, {0xF800, 0x07E0, 0x001F}, {}, {0xE0, 0x07, 0x00, 0xF8}}, {G, R}},
        {"32 bit bitfields", {40, 1, 1, 32, 3, 0, {0x000000FF, 0x0000FF00, 0x00FF0000}, {}, {255, 0, 0, 0x80}}, {R}},
        {"core header", {12, 2, 1, 8, 0, 0, {}, std::vector<uint32_t>(256, 0x0000FF), {0, 0, 0, 0}}, {B, B}},
        {"v4 header", {108, 1, 1, 24, 0, 0, {}, {}, {0, 255, 0, 0}}, {G}},
        {"v5 header bitfields", {124, 1, 1, 16, 3, 0, {0xF800, 0x07E0, 0x001F}, {}, {0x1F, 0x00, 0, 0}}, {B}},
        // RLE8: a run of two 1s, a literal run of three, end of line, end of bitmap.
        {"rle8",
         {40, 5, 2, 8, 1, 3, {}, {0x000000, 0xFF0000, 0x00FF00}, {2, 1, 0, 3, 2, 1, 2, 0, 0, 0, 5, 2, 0, 1}},
         {G, G, G, G, G, R, R, G, R, G}},
        // RLE8 with a delta: skipped pixels keep the palette's first colour (white here).
        {"rle8 delta",
         {40, 4, 2, 8, 1, 2, {}, {0xFFFFFF, 0xFF0000}, {1, 1, 0, 2, 2, 1, 1, 1, 0, 1}},
         {W, W, W, R, R, W, W, W}},
        // RLE4: a run of 3 alternating 1,2; a literal of 1 pixel.
        {"rle4",
         {40, 4, 1, 4, 2, 3, {}, {0x000000, 0xFF0000, 0x00FF00}, {3, 0x12, 0, 3, 0x21, 0x00, 0, 1}},
         {R, G, R, G}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pixels(build(c.dib)), c.expected);
        // The third argument is false only for cases whose names begin with "rle".
        testing_support::expectExportBothWays(build(c.dib), "bmp", std::string(c.name).rfind("rle", 0) != 0);
    }
}

TEST(Bmp, ZeroSizeIsAnEmptyPicture)
{
    // A width of zero with no bits still reads as a 0 x 5 picture rather than an invalid one.
    auto bytes = build({40, 0, 5, 24, 0, 0, {}, {}, {}});
    auto picture = readPicture(PictureClass::TBitmap, MemorySource(bytes.data(), bytes.size()));
    EXPECT_EQ(picture->width(), 0);
    EXPECT_EQ(picture->height(), 5);
}

TEST(Bmp, MalformedFilesAreInvalid)
{
    const Dib good{40, 2, 2, 24, 0, 0, {}, {}, std::vector<uint8_t>(16, 9)};
    // Each variant copies the good 2 x 2 file and changes one field before building.
    auto with = [&](auto change) {
        Dib d = good;
        change(d);
        return build(d);
    };
    auto truncate = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    // Sizes in these cases: the good file is 14 + 40 + 16 = 70 bytes, so "header cut" stops inside
    // the info header and "pixels cut" keeps 65 bytes. "palette cut" keeps 60 bytes: 54 of headers
    // and 6 of its 1024-byte colour table.
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"wrong magic",
         [&] {
             auto v = build(good);
             v[0] = 'X';
             return v;
         }()},
        {"header cut", truncate(build(good), 30)},
        {"pixels cut", truncate(build(good), build(good).size() - 5)},
        {"header size 20", with([](Dib &d) { d.headerSize = 20; })},
        {"bit count 7", with([](Dib &d) { d.bitCount = 7; })},
        {"negative width", with([](Dib &d) { d.width = -2; })},
        {"rle8 on 24 bits", with([](Dib &d) { d.compression = 1; })},
        {"jpeg compression", with([](Dib &d) { d.compression = 4; })},
        {"rle top-down", build({40, 2, -2, 8, 1, 1, {}, {0}, {0, 1}})},
        {"rle runs out", build({40, 4, 4, 8, 1, 1, {}, {0}, {2, 0, 0, 0}})},
        {"rle literal past the end", build({40, 4, 1, 8, 1, 1, {}, {0}, {0, 9, 1}})},
        {"palette cut", truncate(build({40, 1, 1, 8, 0, 0, {}, std::vector<uint32_t>(256, 0), {0, 0, 0, 0}}), 60)},
        // A few bytes of runs claiming 6 x 268 million pixels of background.
        {"rle claim far beyond its data", build({40, 6, 268435469, 4, 2, 2, {}, {0, 0xFFFFFF}, {0, 0, 0, 1}})},
        {"mask with a gap", build({40, 1, 1, 16, 3, 0, {0xF00F, 0x0F00, 0x00F0}, {}, {0, 0, 0, 0}})},
        // Sizes their data cannot hold: not valid, before any size limit (the
        // memory's, the JPEG encoder's) has a say. The BMP suite's reallybig.bmp
        // claims 3000000 x 2000000 in 24 KB.
        {"3000000 x 2000000 in 24 KB", build({40, 3000000, 2000000, 24, 0, 0, {}, {}, std::vector<uint8_t>(24000, 7)})},
        {"70000 x 1 in 4 bytes", build({40, 70000, 1, 24, 0, 0, {}, {}, {0, 0, 0, 0}})},
        {"1 x 70000 top-down in 4 bytes", build({40, 1, -70000, 24, 0, 0, {}, {}, {0, 0, 0, 0}})},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        // A read that returns fails through ADD_FAILURE, and an exception that is not an Error
        // escapes and fails the test.
        try {
            readPicture(PictureClass::TBitmap, MemorySource(bytes.data(), bytes.size()));
            ADD_FAILURE() << "accepted";
        } catch (const Error &e) {
            EXPECT_STREQ(e.what(), Invalid);
        }
        // Refused files also go through the export check, with true as the third argument.
        testing_support::expectExportBothWays(bytes, "bmp", true);
    }
}

// A file of `size` bytes: `head`, then zeros that take no memory.
class SparseSource final : public ByteSource {
public:
    // head_ gives the first bytes, and size_ is the length reported to readers.
    SparseSource(std::vector<uint8_t> head, uint64_t size) : head_(std::move(head)), size_(size) {}
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, void *dst, size_t len) const override
    {
        // A read at or past the end returns 0. Other reads are clipped to the bytes that remain,
        // and positions beyond head_ read as zero. This lets a 30 GB file be presented without
        // holding it.
        if (offset >= size_)
            return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len, size_ - offset));
        auto *out = static_cast<uint8_t *>(dst);
        for (size_t i = 0; i < n; ++i)
            out[i] = offset + i < head_.size() ? head_[static_cast<size_t>(offset + i)] : 0;
        return n;
    }

private:
    std::vector<uint8_t> head_;
    uint64_t size_;
};

TEST(Bmp, HugeClaimWithItsDataIsRefusedAtOnce)
{
    // 100000 x 100000 at 24 bits, with all of its 30 GB of rows.
    const auto head = build({40, 100000, 100000, 24, 0, 0, {}, {}, {}});
    try {
        // Each row is 100000 x 3 = 300000 bytes, already a multiple of four, and there are 100000
        // rows. The source therefore holds every byte the header claims, so the expected refusal
        // is the resource message, not Invalid.
        readPicture(PictureClass::TBitmap, SparseSource(head, head.size() + uint64_t{300000} * 100000));
        FAIL();
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
    }
}

TEST(Bmp, PixelOffsetBeforeTheColourTableEnds)
{
    // The pixels follow the colour table. Pillow's pal8_offset.bmp points at
    // the table's start; an offset inside the table ends the table there.
    const Dib twoColours{40, 2, 1, 8, 0, 2, {}, {0xFF0000, 0x00FF00}, {1, 0, 0, 0}};
    auto at = [&](int64_t offset) {
        Dib d = twoColours;
        d.offsetField = offset;
        return build(d);
    };
    // Bytes of the second entry (blue, green, red, 0) are pixel indices 0 and 1 then.
    Dib inside = twoColours;
    // With the offset at 58, the pixel row is the second entry's bytes 0x00, 0x01, 0x00, 0. Its
    // two pixels are indices 0 and 1, and the table now ends after entry 0 (red). Index 1 falls
    // beyond it and reads as black, as in the "index beyond the palette" case.
    inside.palette = {0xFF0000, 0x000100};
    inside.offsetField = 14 + 40 + 4;
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        std::vector<Rgb> expected;
    } cases[] = {
        {"offset 0", at(0), {G, R}},
        {"offset into the header", at(20), {G, R}},
        {"offset at the table's start", at(14 + 40), {G, R}},
        {"offset at the table's end", at(14 + 40 + 8), {G, R}},
        {"offset inside the table", build(inside), {R, K}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pixels(c.bytes), c.expected);
        testing_support::expectExportBothWays(c.bytes, "bmp", true);
    }
}

TEST(Bmp, LargeFileReadInBlocksKeepsEveryRow)
{
    // 701 x 600 at 24 bits: rows of 2104 bytes, several blocks that end mid-row.
    const int w = 701, h = 600;
    Dib d{40, w, h, 24, 0, 0, {}, {}, {}};
    // Rows are padded to a multiple of four bytes: (2103 + 3) & ~3 = 2104.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    d.bits.assign(stride * h, 0);
    // Each pixel records its stored row and column, so a dropped, repeated or misplaced row
    // changes the sampled colour.
    for (int row = 0; row < h; ++row) // stored bottom-up; blue = row % 256, green = row / 256, red = column % 256
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &d.bits[static_cast<size_t>(row) * stride + static_cast<size_t>(x) * 3];
            p[0] = static_cast<uint8_t>(row % 256);
            p[1] = static_cast<uint8_t>(row / 256);
            p[2] = static_cast<uint8_t>(x % 256);
        }
    const auto bytes = build(d);
    auto picture = readPicture(PictureClass::TBitmap, MemorySource(bytes.data(), bytes.size()));
    Raster r(w, h);
    picture->draw(r, {0, 0, w, h});
    // Checks every seventh row at both edges and the middle column.
    for (int y = 0; y < h; y += 7)
        for (int x : {0, 1, 350, 700}) {
            // Rows are stored bottom-up. For y = 0, row is 599, so the expected green is 599 / 256
            // = 2 and blue is 599 % 256 = 87.
            const int row = h - 1 - y;
            ASSERT_EQ(r.pixel(x, y), (Rgb{static_cast<uint8_t>(x % 256), static_cast<uint8_t>(row / 256),
                                          static_cast<uint8_t>(row % 256)}))
                << x << "," << y;
        }
    testing_support::expectExportBothWays(bytes, "bmp", true);
    // A negative height sends the same bits through the top-down path. Only the export check runs
    // on it.
    d.height = -h; // the same rows read top-down
    testing_support::expectExportBothWays(build(d), "bmp", true);
}
