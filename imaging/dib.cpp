/*
 * Reads device-independent bitmaps. parseDibHeader checks the header and settles depth,
 * compression, masks and table size. readDibPalette turns the table into RGB. decodeDib then picks
 * the run-length decoder or DibRows, which converts one stored row at a time. Sizes are worked in
 * 64 bits and checked against the bytes there are before pixels are read.
 */
#include "dib.h"

#include "byte_cursor.h"
#include "error.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace imaging {

namespace {

// Run-length bitmaps up to this many pixels are read whatever their data size;
// larger ones need at least a byte of runs per this many pixels.
constexpr uint64_t RleFreePixels = uint64_t{1} << 24;
// An 8192 x 8192 run-length bitmap, 2^26 pixels, thus needs at least 2^26 / 4096 = 16384 bytes of
// runs.
constexpr uint64_t RlePixelsPerByte = 4096;

bool bitFields(uint32_t compression) { return compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS; }

} // namespace

uint64_t dibStride(int width, int bitCount)
{
    // Example: 3 pixels of 24 bits are 72 bits; (72 + 31) / 32 = 3 words, so 12 bytes; the 64-bit
    // product cannot overflow for any int width and depth.
    return (uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(bitCount) + 31) / 32 * 4;
}

uint64_t DibInfo::tableOffset() const
{
    // Only the 40-byte header has separate masks after it: three for BI_BITFIELDS, four for
    // BI_ALPHABITFIELDS. Every other size, core included, has its table right after the header.
    if (headerSize != 40)
        return headerSize;
    return headerSize + (compression == BI_ALPHABITFIELDS ? 16 : compression == BI_BITFIELDS ? 12 : 0);
}

uint64_t DibInfo::rowBytes() const
{
    return (uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(bitCount) + 7) / 8;
}

uint64_t DibInfo::pixelBytes() const { return stride() * static_cast<uint64_t>(height - 1) + rowBytes(); }

DibInfo parseDibHeader(const uint8_t *data, size_t size, const char *invalid)
{
    ByteCursor in(data, size, invalid);
    DibInfo info;
    info.headerSize = in.u32();
    // Height is read into 64 bits so that INT32_MIN, whose negation does not fit an int, can be
    // refused below.
    int64_t height = 0;
    // The core header stores unsigned 16-bit sizes and 3-byte table entries; the 40- to 124-byte
    // headers store signed 32-bit sizes.
    if (info.headerSize == 12) {
        info.width = in.u16();
        height = in.u16();
        in.u16(); // planes
        info.bitCount = in.u16();
        info.paletteEntrySize = 3;
    } else if (info.headerSize >= 40 && info.headerSize <= 124) {
        info.width = in.i32();
        height = in.i32();
        in.u16(); // planes
        info.bitCount = in.u16();
        info.compression = in.u32();
        in.u32(); // image size
        in.u32(); // horizontal resolution
        in.u32(); // vertical resolution
        info.colorsUsed = info.paletteEntries = in.u32();
        in.u32(); // important colours
        const bool masksInHeader = info.headerSize >= 52;
        if (bitFields(info.compression)) {
            // Masks sit in the larger headers, or right after the 40-byte one.
            for (uint32_t &m : info.masks)
                m = in.u32();
        } else if (masksInHeader) {
            in.skip(12);
        }
    } else {
        throw Error(invalid);
    }
    if (info.width < 0 || height == INT32_MIN)
        throw Error(invalid);
    info.topDown = height < 0;
    info.height = static_cast<int>(height < 0 ? -height : height);

    switch (info.bitCount) {
    case 1:
    case 4:
    case 8:
        // Paletted depths allow RLE8 only at 8 bits, RLE4 only at 4, and otherwise no compression.
        // A table count of 0, or past the depth's range, becomes the full range: 0 at 4 bits gives
        // 16.
        if (info.compression == BI_RLE8 && info.bitCount != 8)
            throw Error(invalid);
        if (info.compression == BI_RLE4 && info.bitCount != 4)
            throw Error(invalid);
        if (info.compression != BI_RGB && !info.rle())
            throw Error(invalid);
        if (info.paletteEntries == 0 || info.paletteEntries > (1u << info.bitCount))
            info.paletteEntries = 1u << info.bitCount;
        break;
    case 16:
    case 24:
    case 32:
        // 16 and 32 bits take masks or the default layout; 24 bits takes no masks.
        if (bitFields(info.compression)) {
            if (info.bitCount == 24)
                throw Error(invalid);
        } else if (info.compression != BI_RGB) {
            throw Error(invalid);
        }
        info.paletteEntries = 0; // an optional colour table here is for display only
        break;
    default: throw Error(invalid);
    }
    // Run-length lines are decoded from the bottom up, so a top-down run-length bitmap is refused.
    if (info.rle() && info.topDown)
        throw Error(invalid);
    return info;
}

std::vector<Rgb> readDibPalette(const DibInfo &info, const uint8_t *data, size_t size, const char *invalid)
{
    if (info.paletteBytes() > size)
        throw Error(invalid);
    std::vector<Rgb> palette(info.paletteEntries);
    for (uint32_t i = 0; i < info.paletteEntries; ++i) {
        const uint8_t *e = data + static_cast<size_t>(i) * info.paletteEntrySize;
        // Entries are stored blue, green, red, with any fourth byte skipped.
        palette[i] = {e[2], e[1], e[0]};
    }
    return palette;
}

void checkRleClaim(const DibInfo &info, uint64_t dataBytes, const char *invalid)
{
    // Real files carry far more data than that; a claim this far beyond its
    // data is taken as damage.
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.height);
    if (pixels > RleFreePixels && pixels / RlePixelsPerByte > dataBytes)
        throw Error(invalid);
}

uint8_t DibRows::Channel::extract(uint32_t pixel) const
{
    // Scales the field from 0..max to 0..255 with rounding: a 5-bit value of 16 gives (16 * 255 +
    // 15) / 31 = 132. An absent channel reads as 0.
    if (max == 0)
        return 0;
    const uint32_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

DibRows::Channel DibRows::channel(uint32_t mask, const char *invalid)
{
    Channel c;
    if (mask == 0)
        return c;
    c.mask = mask;
    // Shifted down, a mask must be all ones (2^k - 1), the only case where v & (v + 1) is zero:
    // 0x03E0 gives shift 5 and max 31, while 0x0500 gives 5 and is refused.
    c.shift = std::countr_zero(mask);
    const uint32_t v = mask >> c.shift;
    if ((v & (v + 1)) != 0)
        throw Error(invalid); // the bits of a channel must be contiguous
    c.max = v;
    return c;
}

DibRows::DibRows(const DibInfo &info, std::vector<Rgb> palette, const char *invalid)
    : width_(info.width), bitCount_(info.bitCount), alpha_(info.bitCount == 32 && !bitFields(info.compression)),
      palette_(std::move(palette))
{
    // Only 16- and 32-bit rows use masks; without bit fields they default to 5-5-5 for 16 bits and
    // 8-8-8 for 32 bits.
    if (bitCount_ != 16 && bitCount_ != 32)
        return;
    uint32_t masks[3] = {info.masks[0], info.masks[1], info.masks[2]};
    if (!bitFields(info.compression)) {
        if (bitCount_ == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000;
            masks[1] = 0x00FF00;
            masks[2] = 0x0000FF;
        }
    }
    // A 16-bit pixel has only 16 bits, so a mask reaching higher is refused.
    if (bitCount_ == 16 && ((masks[0] | masks[1] | masks[2]) >> 16) != 0)
        throw Error(invalid);
    r_ = channel(masks[0], invalid);
    g_ = channel(masks[1], invalid);
    b_ = channel(masks[2], invalid);
}

// step is the bytes of one output pixel, so the same loops write RGB or RGBA; a second pass then
// fills alpha.
template <size_t step>
void DibRows::convertTo(const uint8_t *src, uint8_t *dst) const
{
    const int w = width_;
    switch (bitCount_) {
    case 1:
    case 4:
    case 8: {
        const int bpp = bitCount_;
        const unsigned mask = (1u << bpp) - 1;
        const int perByte = 8 / bpp;
        const size_t paletteCount = palette_.size();
        for (int x = 0; x < w; ++x, dst += step) {
            // Pixels fill each byte from its top bits: at 4 bits, x = 0 has shift 4 (high nibble)
            // and x = 1 has shift 0; at 1 bit, x = 0 reads bit 7.
            const unsigned shift = static_cast<unsigned>(8 - bpp * (x % perByte + 1));
            const unsigned index = (src[x / perByte] >> shift) & mask;
            const Rgb c = index < paletteCount ? palette_[index] : Rgb{0, 0, 0}; // past the table: black
            dst[0] = c.r;
            dst[1] = c.g;
            dst[2] = c.b;
        }
        break;
    }
    case 16:
        for (int x = 0; x < w; ++x, dst += step) {
            const uint32_t v = static_cast<uint32_t>(src[2 * x] | src[2 * x + 1] << 8);
            dst[0] = r_.extract(v);
            dst[1] = g_.extract(v);
            dst[2] = b_.extract(v);
        }
        break;
    case 24:
        for (int x = 0; x < w; ++x, dst += step) {
            dst[0] = src[3 * x + 2];
            dst[1] = src[3 * x + 1];
            dst[2] = src[3 * x];
        }
        break;
    case 32:
        // The default 32-bit layout stores blue, green, red and a fourth byte, so it is copied
        // without masking.
        if (r_.mask == 0xFF0000 && g_.mask == 0xFF00 && b_.mask == 0xFF) {
            for (int x = 0; x < w; ++x, dst += step) {
                dst[0] = src[4 * x + 2];
                dst[1] = src[4 * x + 1];
                dst[2] = src[4 * x];
            }
        } else {
            for (int x = 0; x < w; ++x, dst += step) {
                uint32_t v;
                std::memcpy(&v, src + 4 * x, 4);
                dst[0] = r_.extract(v);
                dst[1] = g_.extract(v);
                dst[2] = b_.extract(v);
            }
        }
        break;
    }
    if constexpr (step == 4) {
        // The colour loop left dst past the row's end; rewinding lets the alpha pass index from
        // the row's start.
        dst -= step * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x)
            dst[4 * x + 3] = alpha_ ? src[4 * x + 3] : 255;
    }
}

void DibRows::convert(const uint8_t *src, uint8_t *dst, int channels) const
{
    if (channels == 4)
        convertTo<4>(src, dst);
    else
        convertTo<3>(src, dst);
}

void decodeDibRle(const DibInfo &info, const std::vector<Rgb> &palette, const uint8_t *data, size_t size, Image &image,
                  const char *invalid)
{
    const Rgb background = palette.empty() ? Rgb{0, 0, 0} : palette[0];
    for (int y = 0; y < image.height(); ++y) {
        uint8_t *row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            row[3 * x] = background.r;
            row[3 * x + 1] = background.g;
            row[3 * x + 2] = background.b;
        }
    }
    ByteCursor in(data, static_cast<size_t>(std::min<uint64_t>(size, MaxRleBytes)), invalid);

    const bool four = info.compression == BI_RLE4;
    const int w = image.width(), h = image.height();
    int x = 0, line = 0; // line counts from the bottom
    // Pixels outside the image are dropped but still advance x, so later runs and moves stay in
    // step.
    auto put = [&](unsigned index) {
        if (x < w && line < h) {
            const Rgb c = index < palette.size() ? palette[index] : Rgb{0, 0, 0};
            uint8_t *p = image.row(h - 1 - line) + static_cast<size_t>(x) * 3;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
        ++x;
    };
    while (line < h) {
        const unsigned count = in.u8();
        const unsigned value = in.u8();
        if (count > 0) {
            // A run stops at the row's end, dropping the rest. In RLE4 the nibbles alternate, high
            // first: count 3 with value 0x12 gives 1, 2, 1.
            for (unsigned i = 0; i < count && x < w; ++i)
                put(four ? ((i & 1) ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++line;
        } else if (value == 1) { // end of bitmap
            return;
        } else if (value == 2) { // move right and up
            x += in.u8();
            line += in.u8();
        } else { // a literal run, padded to a 16-bit boundary
            // A literal of value pixels takes value bytes in RLE8 or (value + 1) / 2 bytes in
            // RLE4, with a pad after an odd count: 5 four-bit pixels take 3 bytes plus 1.
            const unsigned bytes = four ? (value + 1) / 2 : value;
            const uint8_t *p = in.bytes(bytes);
            for (unsigned i = 0; i < value; ++i)
                put(four ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
            if (bytes & 1)
                in.skip(1);
        }
    }
}

Image decodeDib(const DibInfo &info, const uint8_t *paletteData, size_t paletteSize, const uint8_t *bits,
                size_t bitsSize, const char *invalid)
{
    // The table and the run-length claim are checked before the image is created, so a damaged
    // claim fails first.
    std::vector<Rgb> palette = readDibPalette(info, paletteData, paletteSize, invalid);
    if (info.rle())
        checkRleClaim(info, bitsSize, invalid);
    Image image(info.width, info.height, 3);
    if (info.width == 0 || info.height == 0)
        return image;
    if (info.rle()) {
        decodeDibRle(info, palette, bits, bitsSize, image, invalid);
        return image;
    }
    if (info.pixelBytes() > bitsSize)
        throw Error(invalid);
    const DibRows rows(info, std::move(palette), invalid);
    const uint64_t stride = info.stride();
    for (int y = 0; y < info.height; ++y)
        rows.convert(bits + stride * static_cast<uint64_t>(info.topDown ? y : info.height - 1 - y), image.row(y), 3);
    return image;
}

} // namespace imaging
