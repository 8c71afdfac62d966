/*
 * Builds icon files byte by byte and checks how `loadPictureFile` reads them. `IconBitmap`
 * describes one bitmap image, and `dibPayload` encodes it as a 40-byte info header, then palette,
 * bottom-up colour rows and 1-bit mask rows, each row padded to 4 bytes. `IconEntry` wraps a
 * payload with optional directory overrides. `iconFile` lays out the 6-byte header, one 16-byte
 * directory entry per image, and then the payloads in the same order. The tests cover each bit
 * depth with its mask, row padding, PNG entries, the choice among several images, sizes taken from
 * the image's own header, damaged files that all give one message, and a holder keeping its
 * earlier picture after a failed load.
 */
#include "compose.h"
#include "error.h"
#include "formats.h"
#include "picture_holder.h"
#include "readers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>

using namespace imaging;
using testing_support::Bytes;
using testing_support::TempDir;

namespace {

using testing_support::Rgba;
using testing_support::rgbaAt;
// Every damaged icon below is expected to give exactly this message, whatever the damage.
const char *const Invalid = "Icon image is not valid";

// One bitmap image of an icon: its colour rows over its mask rows.
struct IconBitmap {
    // The defaults describe a 3 by 2 image at 24 bits.
    int width = 3, height = 2, bits = 24;
    std::vector<uint32_t> palette; // 0xRRGGBB
    std::vector<uint32_t> pixels;  // top row first: palette indices, or 0xAARRGGBB at 24 and 32 bits
    std::vector<int> mask;         // top row first, 1 where the background shows
    // With 0, twice `height` is written, covering colour rows and mask rows. Any other value is
    // written as it stands, so that odd or undoubled fields can be tested.
    int heightField = 0;           // 0: twice the height, as it should be
    uint32_t compression = 0;
};

// The header fields follow the 40-byte info header order: size, width, height field, one plane,
// bit count, compression, image size, two resolutions, colours used (the palette length) and
// important colours, with every unlisted field 0.
std::vector<uint8_t> dibPayload(const IconBitmap &b)
{
    Bytes out;
    out.u32(40).i32(b.width).i32(b.heightField ? b.heightField : 2 * b.height).u16(1).u16(b.bits);
    out.u32(b.compression).u32(0).u32(0).u32(0).u32(static_cast<uint32_t>(b.palette.size())).u32(0);
    for (uint32_t c : b.palette)
        out.u8(c & 0xFF).u8(c >> 8 & 0xFF).u8(c >> 16 & 0xFF).u8(0);
    // Pads from a row's first byte to a multiple of 4. For example, three pixels at 24 bits take 9
    // bytes and are padded to 12.
    auto padRow = [&](size_t start) {
        while ((out.v.size() - start) % 4)
            out.u8(0);
    };
    // Rows are written bottom-up, so the last row of `pixels` comes first in the payload.
    for (int y = b.height - 1; y >= 0; --y) { // bottom-up
        const size_t start = out.v.size();
        unsigned acc = 0, used = 0;
        for (int x = 0; x < b.width; ++x) {
            const uint32_t p = b.pixels[static_cast<size_t>(y * b.width + x)];
            if (b.bits == 24) {
                out.u8(p & 0xFF).u8(p >> 8 & 0xFF).u8(p >> 16 & 0xFF);
            } else if (b.bits == 32) {
                out.u32(p);
            } else if (b.bits == 16) {
                out.u16(p);
            } else {
                // Pixels narrower than a byte are packed with the first pixel in the high bits. At
                // 4 bits, indices 2 and 0 become the byte 0x20.
                acc = acc << b.bits | p;
                used += static_cast<unsigned>(b.bits);
                if (used == 8) {
                    out.u8(acc);
                    acc = used = 0;
                }
            }
        }
        // A partial byte has its bits moved to the top. For `paletted(4)` the bottom row 2, 0, 1
        // gives 0x20, then 0x10 for the lone third pixel, then two padding bytes.
        if (used)
            out.u8(acc << (8 - used));
        padRow(start);
    }
    // The mask rows follow the colour rows, one bit per pixel and also bottom-up. Three pixels
    // take one byte plus three bytes of padding, so the `CornerMask` top row 0, 0, 1 becomes 0x20.
    for (int y = b.height - 1; y >= 0; --y) {
        const size_t start = out.v.size();
        unsigned acc = 0, used = 0;
        for (int x = 0; x < b.width; ++x) {
            acc = acc << 1 | static_cast<unsigned>(b.mask[static_cast<size_t>(y * b.width + x)]);
            if (++used == 8) {
                out.u8(acc);
                acc = used = 0;
            }
        }
        if (used)
            out.u8(acc << (8 - used));
        padRow(start);
    }
    return out.v;
}

struct IconEntry {
    std::vector<uint8_t> payload;
    // The directory values are masked to 8 bits, so an image 256 wide is written as 0.
    int dirWidth = -1, dirHeight = -1; // -1: the payload's own, 256 written as 0
    int width = 0, height = 0;         // the payload's size, for the directory
    // Overrides let an entry claim a position or length that does not match its payload.
    int64_t offset = -1, size = -1;    // -1: where the payload really is
};

IconEntry bitmapEntry(const IconBitmap &b) { return {dibPayload(b), -1, -1, b.width, b.height}; }

std::vector<uint8_t> iconFile(const std::vector<IconEntry> &entries, uint16_t type = 1)
{
    Bytes out;
    out.u16(0).u16(type).u16(static_cast<unsigned>(entries.size()));
    // The first payload starts right after the 6-byte header and 16 bytes per entry, at offset 22
    // for a single entry.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
    for (const IconEntry &e : entries) {
        const int w = e.dirWidth >= 0 ? e.dirWidth : e.width, h = e.dirHeight >= 0 ? e.dirHeight : e.height;
        // Each directory entry holds width, height, colour count 0, reserved 0, planes 1 and bit
        // count 32, whatever the payload's own depth, then size and offset.
        out.u8(w & 0xFF).u8(h & 0xFF).u8(0).u8(0).u16(1).u16(32);
        out.u32(e.size >= 0 ? static_cast<uint32_t>(e.size) : static_cast<uint32_t>(e.payload.size()));
        out.u32(e.offset >= 0 ? static_cast<uint32_t>(e.offset) : offset);
        // The running offset advances by the real payload length even when `size` or `offset` is
        // overridden, so later entries keep their true positions.
        offset += static_cast<uint32_t>(e.payload.size());
    }
    for (const IconEntry &e : entries)
        out.raw(e.payload);
    return out.v;
}

// Writes a solid PNG of one colour through the test helper and returns its bytes. entry.png is
// overwritten on each call, so the bytes must be read before the next call.
IconEntry pngEntry(const TempDir &dir, int w, int h, std::array<uint8_t, 4> rgba)
{
    testing_support::RgbaPixels px{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        px.rgba.insert(px.rgba.end(), rgba.begin(), rgba.end());
    testing_support::writePngRgba(dir.file("entry.png"), px);
    return {testing_support::readBytes(dir.file("entry.png")), -1, -1, w, h};
}

// Every call writes to the same icon.ico, so each case replaces the previous file.
std::unique_ptr<Picture> loadIcon(const TempDir &dir, const std::vector<uint8_t> &bytes)
{
    testing_support::writeBytes(dir.file("icon.ico"), bytes);
    return loadPictureFile(dir.file("icon.ico"));
}

// Turns success into the text "loaded", so a case that wrongly loads fails with a readable
// difference rather than an exception.
std::string messageOf(const TempDir &dir, const std::vector<uint8_t> &bytes)
{
    try {
        loadIcon(dir, bytes);
        return "loaded";
    } catch (const Error &e) {
        return e.what();
    }
}

// 3 x 2 pictures whose right column is masked in the top row.
const std::vector<int> CornerMask = {0, 0, 1, 0, 0, 0};

// The indices give the top row 1, 2, 1 and the bottom row 2, 0, 1 into a three-colour palette.
IconBitmap paletted(int bits) { return {3, 2, bits, {0x000000, 0xFF8000, 0x0040FF}, {1, 2, 1, 2, 0, 1}, CornerMask}; }

// Six distinct colours, all with the same alpha in the top byte. With alpha 0, a 32-bit image
// carries no alpha at all.
IconBitmap direct(int bits, uint32_t alpha)
{
    IconBitmap b{3, 2, bits, {}, {}, CornerMask};
    for (uint32_t c : {0x102030u, 0x405060u, 0x708090u, 0xA0B0C0u, 0xD0E0F0u, 0x010203u})
        b.pixels.push_back(alpha << 24 | c);
    return b;
}

struct Spot {
    int x, y;
    Rgba expected;
};

} // namespace

TEST(Icon, BitDepthsWithTheirMasks)
{
    TempDir dir;
    IconBitmap alpha = direct(32, 0);
    // The alpha bytes 0x80, 0x00, 0xFF and 0x40 reappear in the spots below as 128, 0, 255 and 64.
    alpha.pixels = {0x80102030, 0x00405060, 0xFF708090, 0x40A0B0C0, 0xFFD0E0F0, 0x00010203};
    const struct {
        const char *name;
        IconBitmap bitmap;
        std::vector<Spot> spots;
    } cases[] = {
        {"1 bit",
         {3, 2, 1, {0x000000, 0xFFFFFF}, {1, 0, 1, 0, 0, 1}, CornerMask},
         {{0, 0, {255, 255, 255, 255}},
          {1, 0, {0, 0, 0, 255}},
          {2, 0, {255, 255, 255, 0}},
          {2, 1, {255, 255, 255, 255}}}},
        {"4 bit", paletted(4), {{0, 0, {255, 128, 0, 255}}, {1, 1, {0, 0, 0, 255}}, {2, 0, {255, 128, 0, 0}}}},
        {"8 bit", paletted(8), {{1, 0, {0, 64, 255, 255}}, {0, 1, {0, 64, 255, 255}}, {2, 0, {255, 128, 0, 0}}}},
        {"24 bit",
         direct(24, 0),
         {{0, 0, {16, 32, 48, 255}}, {0, 1, {160, 176, 192, 255}}, {2, 0, {112, 128, 144, 0}}}},
        // With no alpha in any pixel, a 32-bit image is masked like the others.
        {"32 bit without alpha", direct(32, 0), {{1, 0, {64, 80, 96, 255}}, {2, 0, {112, 128, 144, 0}}}},
        // With alpha, the alpha decides, the mask bit over (2, 0) included.
        {"32 bit alpha",
         alpha,
         {{0, 0, {16, 32, 48, 128}},
          {1, 0, {64, 80, 96, 0}},
          {2, 0, {112, 128, 144, 255}},
          {0, 1, {160, 176, 192, 64}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = loadIcon(dir, iconFile({bitmapEntry(c.bitmap)}));
        ASSERT_EQ(picture->width(), 3);
        ASSERT_EQ(picture->height(), 2);
        for (const Spot &s : c.spots)
            EXPECT_EQ(rgbaAt(*picture, s.x, s.y), s.expected) << s.x << "," << s.y;
    }
}

TEST(Icon, WideRowsKeepTheirPadding)
{
    // 33 pixels: colour rows of 100 bytes, mask rows of 8, both padded.
    TempDir dir;
    IconBitmap b{33, 3, 24, {}, std::vector<uint32_t>(99, 0x336699), std::vector<int>(99, 0)};
    b.pixels[32] = 0xFF0000; // right end of the top row
    b.mask[33 + 32] = 1;     // right end of the middle row
    const auto picture = loadIcon(dir, iconFile({bitmapEntry(b)}));
    // The spots sit at the last column, right beside each row's padding bytes. (0, 2) checks that
    // the bottom row still starts in place.
    EXPECT_EQ(rgbaAt(*picture, 32, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(rgbaAt(*picture, 32, 1), (Rgba{51, 102, 153, 0}));
    EXPECT_EQ(rgbaAt(*picture, 0, 2), (Rgba{51, 102, 153, 255}));
}

TEST(Icon, PngEntryLoadsThroughThePngReader)
{
    TempDir dir;
    // The PNG's own alpha of 100 comes through, with no mask involved.
    const auto picture = loadIcon(dir, iconFile({pngEntry(dir, 5, 4, {9, 8, 7, 100})}));
    EXPECT_EQ(picture->width(), 5);
    EXPECT_EQ(picture->height(), 4);
    EXPECT_EQ(rgbaAt(*picture, 4, 3), (Rgba{9, 8, 7, 100}));
}

TEST(Icon, TheLargestImageIsTaken)
{
    TempDir dir;
    // Builds a square image of one colour. At 8 bits or fewer every pixel is index 0 into a
    // one-entry palette. At 32 bits the colour gets full alpha, so the chosen image shows it
    // opaque in every case.
    auto sized = [](int side, int bits, uint32_t colour) {
        IconBitmap b{side, side, bits, {}, {}, std::vector<int>(static_cast<size_t>(side * side), 0)};
        if (bits <= 8) {
            b.palette = {colour};
            b.pixels.assign(static_cast<size_t>(side * side), 0);
        } else {
            b.pixels.assign(static_cast<size_t>(side * side), (bits == 32 ? 0xFF000000u : 0u) | colour);
        }
        return bitmapEntry(b);
    };
    // "most pixels" picks the 32 by 32 image even at 4 bits, over two 32-bit ones. "same size,
    // most bits" picks the 32-bit image, 0x222222, shown as 34, 34, 34. The last case needs the
    // 256-pixel PNG found although its directory says 0.
    const struct {
        const char *name;
        std::vector<IconEntry> entries;
        int side;
        Rgba colour;
    } cases[] = {
        {"most pixels",
         {sized(16, 32, 0x111111), sized(32, 4, 0x222222), sized(24, 32, 0x333333)},
         32,
         {34, 34, 34, 255}},
        {"same size, most bits",
         {sized(16, 8, 0x111111), sized(16, 32, 0x222222), sized(16, 24, 0x333333)},
         16,
         {34, 34, 34, 255}},
        {"256 written as 0", {sized(48, 32, 0x111111), pngEntry(dir, 256, 256, {1, 2, 3, 255})}, 256, {1, 2, 3, 255}},
    };
    // The bottom-right pixel is read so that the colour comes from the image that was chosen, at
    // its full size.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = loadIcon(dir, iconFile(c.entries));
        EXPECT_EQ(picture->width(), c.side);
        EXPECT_EQ(picture->height(), c.side);
        EXPECT_EQ(rgbaAt(*picture, c.side - 1, c.side - 1), c.colour);
    }
}

TEST(Icon, IconWrittenByImageMagick)
{
    // 48, 32 and 16 pixels from one gradient: the 48-pixel image is taken.
    const auto picture = loadPictureFile(testing_support::dataFile("ico/imagemagick_48_32_16.ico"));
    testing_support::expectExportBothWays(testing_support::dataFile("ico/imagemagick_48_32_16.ico"), false);
    EXPECT_EQ(picture->width(), 48);
    EXPECT_EQ(picture->height(), 48);
    const Rgba top = rgbaAt(*picture, 0, 0), bottom = rgbaAt(*picture, 47, 47);
    EXPECT_GT(top[0], 200);    // red at the top
    EXPECT_GT(bottom[2], 200); // blue at the bottom
    EXPECT_EQ(top[3], 255);
}

TEST(Icon, DamagedIconsAreNotValid)
{
    TempDir dir;
    const IconBitmap good = direct(24, 0);
    const std::vector<uint8_t> goodFile = iconFile({bitmapEntry(good)});
    ASSERT_NO_THROW(loadIcon(dir, goodFile));

    auto entry = [&](auto change) {
        IconEntry e = bitmapEntry(good);
        change(e);
        return iconFile({e});
    };
    auto bitmap = [&](auto change) {
        IconBitmap b = good;
        change(b);
        return iconFile({bitmapEntry(b)});
    };
    // The real payload length, so that "runs past the end" can claim exactly one byte more than
    // the file holds.
    const size_t payloadSize = bitmapEntry(good).payload.size();
    IconEntry cutPng = pngEntry(dir, 4, 4, {1, 2, 3, 255});
    // Drops the PNG's last 12 bytes, leaving a stream that ends early.
    cutPng.payload.resize(cutPng.payload.size() - 12);
    IconBitmap noAlpha = direct(32, 0);
    IconEntry noAlphaNoMask = bitmapEntry(noAlpha);
    // At 3 pixels wide each mask row is 4 bytes, so cutting 8 removes both mask rows and nothing
    // else. The 24-bit copy below is cut the same way.
    noAlphaNoMask.payload.resize(noAlphaNoMask.payload.size() - 8);
    IconEntry noMask24 = bitmapEntry(good);
    noMask24.payload.resize(noMask24.payload.size() - 8);
    IconBitmap alpha = direct(32, 0xFF);
    IconEntry alphaRowsCut = bitmapEntry(alpha);
    // With full alpha, cutting the mask is allowed (see `AlphaImageWithoutItsMask`). The extra
    // byte also shortens the colour rows, which must still fail.
    alphaRowsCut.payload.resize(alphaRowsCut.payload.size() - 8 - 1);

    // "header cut" holds fewer than the 6 header bytes, and "directory cut" keeps 15 of the 22
    // bytes that header and directory need. "entry inside the directory" points at offset 10,
    // within those 22 bytes.
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"header cut", {0, 0, 1, 0}},
        {"count zero", Bytes().u16(0).u16(1).u16(0).v},
        {"cursor type", iconFile({bitmapEntry(good)}, 2)},
        {"reserved set",
         [&] {
             auto v = goodFile;
             v[0] = 1;
             return v;
         }()},
        {"directory cut", std::vector<uint8_t>(goodFile.begin(), goodFile.begin() + 15)},
        {"entry past the end", entry([](IconEntry &e) { e.offset = 100000; })},
        {"entry runs past the end", entry([&](IconEntry &e) { e.size = static_cast<int64_t>(payloadSize) + 1; })},
        {"entry inside the directory", entry([](IconEntry &e) { e.offset = 10; })},
        {"entry of no bytes", entry([](IconEntry &e) { e.size = 0; })},
        {"height field odd", bitmap([](IconBitmap &b) { b.heightField = 5; })},
        // An icon image has pixels (a fuzzer's find once the directory's size no longer had a say).
        {"no rows", bitmap([](IconBitmap &b) {
             b.height = 0;
             b.pixels.clear();
             b.mask.clear();
         })},
        {"no columns", bitmap([](IconBitmap &b) {
             b.width = 0;
             b.pixels.clear();
             b.mask.clear();
         })},
        {"mask cut", entry([&](IconEntry &e) { e.payload.pop_back(); })},
        {"16 bits", bitmap([](IconBitmap &b) { b.bits = 16; })},
        {"run-length", bitmap([](IconBitmap &b) {
             b.compression = 1;
             b.bits = 8;
             b.palette = {0};
             b.pixels.assign(6, 0);
         })},
        {"png cut", iconFile({cutPng})},
        // Only an image whose alpha decides may come without its mask.
        {"24 bits without the mask", iconFile({noMask24})},
        {"32 bits without alpha or mask", iconFile({noAlphaNoMask})},
        {"32 bits without the mask, colour rows cut", iconFile({alphaRowsCut})},
    };
    // Every kind of damage gives the same single message.
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(messageOf(dir, bytes), Invalid);
    }
}

TEST(Icon, AlphaImageWithoutItsMask)
{
    // Pillow writes 32-bit images so: the colour rows, no mask rows after them.
    TempDir dir;
    IconBitmap b = direct(32, 0);
    // The alphas 0xFF, 0x00, 0x80 and 0x40 on the spots checked below give 255, 0, 128 and 64.
    b.pixels = {0xFF102030, 0x00405060, 0x80708090, 0xFFA0B0C0, 0xFFD0E0F0, 0x40010203};
    IconEntry e = bitmapEntry(b);
    e.payload.resize(e.payload.size() - 2 * 4); // two mask rows of 4 bytes
    const auto picture = loadIcon(dir, iconFile({e}));
    ASSERT_EQ(picture->width(), 3);
    ASSERT_EQ(picture->height(), 2);
    EXPECT_EQ(rgbaAt(*picture, 0, 0), (Rgba{16, 32, 48, 255}));
    EXPECT_EQ(rgbaAt(*picture, 1, 0), (Rgba{64, 80, 96, 0}));
    EXPECT_EQ(rgbaAt(*picture, 2, 0), (Rgba{112, 128, 144, 128}));
    EXPECT_EQ(rgbaAt(*picture, 2, 1), (Rgba{1, 2, 3, 64}));
}

TEST(Icon, TheImageOwnHeaderGivesTheSize)
{
    // As the system's icon loader reads it: the directory's width and height
    // play no part (Pillow's hopper_unexpected.ico says 16 x 32 over an intact
    // 16 x 16 image).
    TempDir dir;
    // The directory says 6 rows while the header describes 2. The expected 3 by 2 shows the header
    // wins.
    IconEntry taller = bitmapEntry(direct(24, 0));
    taller.dirHeight = 6;
    IconEntry larger = bitmapEntry(direct(24, 0));
    // A directory claiming 32 by 32 over a 3 by 2 image.
    larger.dirWidth = larger.dirHeight = 32;
    IconEntry said256 = bitmapEntry(direct(24, 0));
    // A width byte of 0 in the directory, which would stand for 256.
    said256.dirWidth = 0;
    IconEntry png = pngEntry(dir, 4, 5, {1, 2, 3, 255});
    png.dirWidth = png.dirHeight = 8;
    // A small entry whose directory claims more loses to a larger image.
    IconEntry lying = bitmapEntry(direct(24, 0));
    // The directory claims 200 by 200, but its image has 6 pixels against the PNG's 20. The PNG is
    // chosen, so the choice goes by the images' real sizes.
    lying.dirWidth = lying.dirHeight = 200;
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        int width, height;
    } cases[] = {
        {"directory says taller", iconFile({taller}), 3, 2},
        {"directory larger than the image", iconFile({larger}), 3, 2},
        {"directory 256 for a small image", iconFile({said256}), 3, 2},
        {"png of another size", iconFile({png}), 4, 5},
        // 3 x 1 then, its mask from the bytes of the second colour row.
        {"height field not doubled", iconFile({[] {
             IconBitmap b = direct(24, 0);
             b.heightField = 2;
             return bitmapEntry(b);
         }()}),
         3, 1},
        {"a lying entry beside a larger one", iconFile({lying, pngEntry(dir, 4, 5, {1, 2, 3, 255})}), 4, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = loadIcon(dir, c.bytes);
        EXPECT_EQ(picture->width(), c.width);
        EXPECT_EQ(picture->height(), c.height);
        // Opaque in every case, so no colour row was read as mask bits at that pixel.
        EXPECT_EQ(rgbaAt(*picture, 0, 0)[3], 255);
    }
}

TEST(Icon, DamagedIconLeavesTheEarlierPictureHeld)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("first.png"), {1, 1, {10, 20, 30, 255}});
    PictureHolder holder(100, 75);
    holder.loadFromFile(dir.file("first.png"));
    const Picture *first = holder.picture();

    // The image is damaged past its header: only decoding it finds out.
    IconEntry damaged = bitmapEntry(direct(24, 0));
    // The last 4 bytes are the top row's mask row, written last, so header and directory stay
    // intact.
    damaged.payload.resize(damaged.payload.size() - 4);
    testing_support::writeBytes(dir.file("damaged.ico"), iconFile({damaged}));
    try {
        holder.loadFromFile(dir.file("damaged.ico"));
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), Invalid);
    }
    EXPECT_EQ(holder.picture(), first);
    EXPECT_EQ(holder.width(), 1);
    // Composing still works with the earlier picture. A 1 by 1 picture gives a raster 66 high with
    // its pixel on row 65.
    Raster raster;
    ASSERT_NO_THROW(ComposeInto(raster, holder, rgbColor(255, 0, 255)));
    EXPECT_EQ(raster.height(), 66);
    EXPECT_EQ(raster.pixel(0, 65), (Rgb{10, 20, 30}));

    // A good icon then composes with the colour in its masked area.
    testing_support::writeBytes(dir.file("good.ico"), iconFile({bitmapEntry(direct(24, 0))}));
    holder.loadFromFile(dir.file("good.ico"));
    ComposeInto(raster, holder, rgbColor(255, 0, 255));
    EXPECT_EQ(raster.width(), 3);
    EXPECT_EQ(raster.height(), 67);
    // The 3 by 2 icon fills rows 65 and 66, and row 64 above it shows the colour passed to
    // `ComposeInto`.
    EXPECT_EQ(raster.pixel(2, 64), (Rgb{255, 0, 255}));
    EXPECT_EQ(raster.pixel(0, 65), (Rgb{16, 32, 48}));
    EXPECT_EQ(raster.pixel(2, 65), (Rgb{255, 0, 255})); // masked
    // Bottom row, third pixel: 0x010203, unmasked.
    EXPECT_EQ(raster.pixel(2, 66), (Rgb{1, 2, 3}));
}
