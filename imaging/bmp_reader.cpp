// Windows bitmap files, read by our own code: every size and offset in the
// file is checked before it is used.
#include "error.h"
#include "readers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

const char *const Invalid = "Bitmap image is not valid";

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;
constexpr size_t FileHeaderSize = 14;
// Run-length bitmaps up to this many pixels are read whatever their data size;
// larger ones need at least a byte of runs per this many pixels.
constexpr uint64_t RleFreePixels = uint64_t{1} << 24;
constexpr uint64_t RlePixelsPerByte = 4096;

struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0; // largest value after shifting; 0 for an absent channel

    uint8_t extract(uint32_t pixel) const
    {
        if (max == 0)
            return 0;
        const uint32_t v = (pixel & mask) >> shift;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

Channel makeChannel(uint32_t mask, const char *invalid)
{
    Channel c;
    if (mask == 0)
        return c;
    c.mask = mask;
    c.shift = std::countr_zero(mask);
    const uint32_t v = mask >> c.shift;
    if ((v & (v + 1)) != 0)
        throw Error(invalid); // the bits of a channel must be contiguous
    c.max = v;
    return c;
}

struct Rgbx {
    uint8_t r, g, b;
};

} // namespace

DibInfo parseDibHeader(const uint8_t *data, size_t size, const char *invalid)
{
    ByteCursor in(data, size, invalid);
    DibInfo info;
    info.headerSize = in.u32();
    int64_t height = 0;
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
        info.paletteEntries = in.u32();
        in.u32(); // important colours
        const bool masksInHeader = info.headerSize >= 52;
        if (info.compression == BI_BITFIELDS || info.compression == BI_ALPHABITFIELDS) {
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
    case 1: case 4: case 8:
        if (info.compression == BI_RLE8 && info.bitCount != 8)
            throw Error(invalid);
        if (info.compression == BI_RLE4 && info.bitCount != 4)
            throw Error(invalid);
        if (info.compression != BI_RGB && info.compression != BI_RLE8 && info.compression != BI_RLE4)
            throw Error(invalid);
        if (info.paletteEntries == 0 || info.paletteEntries > (1u << info.bitCount))
            info.paletteEntries = 1u << info.bitCount;
        break;
    case 16: case 24: case 32:
        if (info.compression == BI_BITFIELDS || info.compression == BI_ALPHABITFIELDS) {
            if (info.bitCount == 24)
                throw Error(invalid);
        } else if (info.compression != BI_RGB) {
            throw Error(invalid);
        }
        info.paletteEntries = 0; // an optional colour table here is for display only
        break;
    default:
        throw Error(invalid);
    }
    if ((info.compression == BI_RLE8 || info.compression == BI_RLE4) && info.topDown)
        throw Error(invalid);
    if (info.headerSize == 12)
        info.paletteEntrySize = 3;
    return info;
}

namespace {

class RowReader {
public:
    RowReader(const ByteSource &source, uint64_t offset) : source_(source), start_(offset) {}
    // The next `len` bytes, or an invalid-bitmap error when the data runs out.
    const uint8_t *next(size_t len, const char *invalid)
    {
        if (len > buffer_.size() - pos_) {
            // Refill from the first byte not yet handed out, in blocks of many rows.
            start_ += pos_;
            pos_ = 0;
            buffer_.resize(std::max<size_t>(len, 1 << 20));
            const size_t got = source_.readAt(start_, buffer_.data(), buffer_.size());
            buffer_.resize(got);
            if (got < len)
                throw Error(invalid);
        }
        const uint8_t *p = buffer_.data() + pos_;
        pos_ += len;
        return p;
    }

private:
    const ByteSource &source_;
    uint64_t start_; // file offset of buffer_[0]
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
};

void decodeRle(const DibInfo &info, const std::vector<Rgbx> &palette, const ByteSource &bits, uint64_t offset,
               Image &image, const char *invalid)
{
    // Pixels the runs skip keep the first colour of the palette.
    const Rgbx background = palette.empty() ? Rgbx{0, 0, 0} : palette[0];
    for (int y = 0; y < image.height(); ++y) {
        uint8_t *row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            row[3 * x] = background.r;
            row[3 * x + 1] = background.g;
            row[3 * x + 2] = background.b;
        }
    }
    if (offset > bits.size())
        throw Error(invalid);
    const uint64_t available = bits.size() - offset;
    std::vector<uint8_t> data(static_cast<size_t>(std::min<uint64_t>(available, uint64_t{1} << 31)));
    data.resize(bits.readAt(offset, data.data(), data.size()));
    ByteCursor in(data.data(), data.size(), invalid);

    const bool four = info.compression == BI_RLE4;
    const int w = image.width(), h = image.height();
    int x = 0, line = 0; // line counts from the bottom
    auto put = [&](unsigned index) {
        if (x < w && line < h) {
            const Rgbx c = index < palette.size() ? palette[index] : Rgbx{0, 0, 0};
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
            const unsigned bytes = four ? (value + 1) / 2 : value;
            const uint8_t *p = in.bytes(bytes);
            for (unsigned i = 0; i < value; ++i)
                put(four ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
            if (bytes & 1)
                in.skip(1);
        }
    }
}

} // namespace

Image decodeDib(const DibInfo &info, const uint8_t *paletteData, size_t paletteSize, const ByteSource &bits,
                uint64_t offset, const char *invalid)
{
    std::vector<Rgbx> palette;
    if (info.paletteEntries > 0) {
        const uint64_t needed = uint64_t{info.paletteEntries} * info.paletteEntrySize;
        if (needed > paletteSize)
            throw Error(invalid);
        palette.resize(info.paletteEntries);
        for (uint32_t i = 0; i < info.paletteEntries; ++i) {
            const uint8_t *e = paletteData + static_cast<size_t>(i) * info.paletteEntrySize;
            palette[i] = {e[2], e[1], e[0]};
        }
    }

    const bool rle = info.compression == BI_RLE8 || info.compression == BI_RLE4;
    if (rle) {
        // Runs can skip any number of pixels, so a few bytes may claim a huge
        // picture that is all background. Real files carry far more data than
        // that; a claim this far beyond its data is taken as damage.
        const uint64_t data = offset < bits.size() ? bits.size() - offset : 0;
        const uint64_t pixels = uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.height);
        if (pixels > RleFreePixels && pixels / RlePixelsPerByte > data)
            throw Error(invalid);
    }
    Image image(info.width, info.height, 3);
    if (info.width == 0 || info.height == 0)
        return image;
    if (rle) {
        decodeRle(info, palette, bits, offset, image, invalid);
        return image;
    }

    const uint64_t rowBits = uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.bitCount);
    const uint64_t stride = (rowBits + 31) / 32 * 4;
    const uint64_t used = (rowBits + 7) / 8;
    // The last row may lack its padding; everything else must be there.
    if (offset > bits.size() || stride * static_cast<uint64_t>(info.height - 1) + used > bits.size() - offset)
        throw Error(invalid);

    Channel r, g, b;
    if (info.bitCount == 16 || info.bitCount == 32) {
        uint32_t masks[3] = {info.masks[0], info.masks[1], info.masks[2]};
        const bool fields = info.compression == BI_BITFIELDS || info.compression == BI_ALPHABITFIELDS;
        if (!fields) {
            if (info.bitCount == 16) {
                masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
            } else {
                masks[0] = 0xFF0000; masks[1] = 0x00FF00; masks[2] = 0x0000FF;
            }
        }
        if (info.bitCount == 16 && ((masks[0] | masks[1] | masks[2]) >> 16) != 0)
            throw Error(invalid);
        r = makeChannel(masks[0], invalid);
        g = makeChannel(masks[1], invalid);
        b = makeChannel(masks[2], invalid);
    }

    RowReader reader(bits, offset);
    const int w = info.width;
    const size_t paletteCount = palette.size();
    for (int i = 0; i < info.height; ++i) {
        const bool last = i == info.height - 1;
        const uint8_t *src = reader.next(static_cast<size_t>(last ? used : stride), invalid);
        uint8_t *dst = image.row(info.topDown ? i : info.height - 1 - i);
        switch (info.bitCount) {
        case 1: case 4: case 8: {
            const int bpp = info.bitCount;
            const unsigned mask = (1u << bpp) - 1;
            const int perByte = 8 / bpp;
            for (int x = 0; x < w; ++x) {
                const unsigned shift = static_cast<unsigned>(8 - bpp * (x % perByte + 1));
                const unsigned index = (src[x / perByte] >> shift) & mask;
                const Rgbx c = index < paletteCount ? palette[index] : Rgbx{0, 0, 0};
                dst[3 * x] = c.r;
                dst[3 * x + 1] = c.g;
                dst[3 * x + 2] = c.b;
            }
            break;
        }
        case 16:
            for (int x = 0; x < w; ++x) {
                const uint32_t v = static_cast<uint32_t>(src[2 * x] | src[2 * x + 1] << 8);
                dst[3 * x] = r.extract(v);
                dst[3 * x + 1] = g.extract(v);
                dst[3 * x + 2] = b.extract(v);
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
            break;
        case 32:
            if (r.mask == 0xFF0000 && g.mask == 0xFF00 && b.mask == 0xFF) {
                for (int x = 0; x < w; ++x) { // the fourth byte is ignored: always opaque
                    dst[3 * x] = src[4 * x + 2];
                    dst[3 * x + 1] = src[4 * x + 1];
                    dst[3 * x + 2] = src[4 * x];
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    uint32_t v;
                    std::memcpy(&v, src + 4 * x, 4);
                    dst[3 * x] = r.extract(v);
                    dst[3 * x + 1] = g.extract(v);
                    dst[3 * x + 2] = b.extract(v);
                }
            }
            break;
        }
    }
    return image;
}

std::unique_ptr<Picture> readBmp(const ByteSource &source)
{
    // File header, then up to the largest info header and its masks, then the colour table.
    uint8_t head[FileHeaderSize + 124 + 12];
    const size_t got = source.readAt(0, head, sizeof head);
    ByteCursor file(head, got, Invalid);
    if (file.u8() != 'B' || file.u8() != 'M')
        throw Error(Invalid);
    file.u32(); // file size, often wrong
    file.u32(); // reserved
    const uint32_t bitsOffset = file.u32();
    const DibInfo info = parseDibHeader(head + FileHeaderSize, got - FileHeaderSize, Invalid);

    uint64_t paletteOffset = FileHeaderSize + info.headerSize;
    if (info.headerSize == 40 && (info.compression == BI_BITFIELDS || info.compression == BI_ALPHABITFIELDS))
        paletteOffset += info.compression == BI_ALPHABITFIELDS ? 16 : 12;
    std::vector<uint8_t> palette(size_t{info.paletteEntries} * info.paletteEntrySize);
    if (!palette.empty() && source.readAt(paletteOffset, palette.data(), palette.size()) != palette.size())
        throw Error(Invalid);
    // Some writers leave the offset at 0; the pixels then follow the colour table.
    const uint64_t pixels = bitsOffset >= paletteOffset ? bitsOffset : paletteOffset + palette.size();
    return std::make_unique<PixelPicture>(
        decodeDib(info, palette.data(), palette.size(), source, pixels, Invalid));
}

} // namespace imaging
