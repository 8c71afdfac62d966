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

// Bytes of the pixel rows, fetched in blocks of many rows, forwards or backwards.
class RowBlocks {
public:
    RowBlocks(const ByteSource &source, uint64_t first) : source_(source), first_(first) {}
    // `len` bytes at `offset`, or an invalid-bitmap error when the data runs out.
    const uint8_t *at(uint64_t offset, size_t len, bool backwards, const char *invalid)
    {
        if (offset >= start_ && offset - start_ <= buffer_.size() && len <= buffer_.size() - (offset - start_))
            return buffer_.data() + (offset - start_);
        const size_t block = std::max<size_t>(len, 1 << 20);
        // Going backwards the block ends with the wanted row, so the rows above it come along.
        start_ = backwards && offset + len - first_ > block ? offset + len - block : backwards ? first_ : offset;
        buffer_.resize(block);
        buffer_.resize(source_.readAt(start_, buffer_.data(), buffer_.size()));
        if (offset - start_ > buffer_.size() || len > buffer_.size() - (offset - start_))
            throw Error(invalid);
        return buffer_.data() + (offset - start_);
    }

private:
    const ByteSource &source_;
    uint64_t first_;      // file offset of the first pixel row
    uint64_t start_ = 0;  // file offset of buffer_[0]
    std::vector<uint8_t> buffer_;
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

namespace {

// A DIB's rows: run-length bitmaps are decoded whole, the others a row at a time
// in whichever order the file stores them.
class DibDecoder final : public PictureDecoder {
public:
    DibDecoder(const DibInfo &info, const uint8_t *paletteData, size_t paletteSize, const ByteSource &bits,
               uint64_t offset, const char *invalid)
        : info_(info), bits_(bits), offset_(offset), invalid_(invalid), blocks_(bits, offset)
    {
        if (info.paletteEntries > 0) {
            const uint64_t needed = uint64_t{info.paletteEntries} * info.paletteEntrySize;
            if (needed > paletteSize)
                throw Error(invalid);
            palette_.resize(info.paletteEntries);
            for (uint32_t i = 0; i < info.paletteEntries; ++i) {
                const uint8_t *e = paletteData + static_cast<size_t>(i) * info.paletteEntrySize;
                palette_[i] = {e[2], e[1], e[0]};
            }
        }
        rle_ = info.compression == BI_RLE8 || info.compression == BI_RLE4;
        if (rle_) {
            // Runs can skip any number of pixels, so a few bytes may claim a huge
            // picture that is all background. Real files carry far more data than
            // that; a claim this far beyond its data is taken as damage.
            const uint64_t data = offset < bits.size() ? bits.size() - offset : 0;
            const uint64_t pixels = uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.height);
            if (pixels > RleFreePixels && pixels / RlePixelsPerByte > data)
                throw Error(invalid);
        }
        width_ = info.width;
        height_ = info.height;
    }

    bool streams() const override { return !rle_ && width_ > 0 && height_ > 0; }

    void readRow(uint8_t *dst) override
    {
        if (next_ == 0)
            prepare();
        const int i = info_.topDown ? next_ : info_.height - 1 - next_; // row in file order
        const bool last = i == info_.height - 1;
        const uint8_t *src = blocks_.at(offset_ + stride_ * static_cast<uint64_t>(i),
                                        static_cast<size_t>(last ? used_ : stride_), !info_.topDown, invalid_);
        ++next_;
        convert(src, dst);
    }

    void decodeAll(Image &image) override
    {
        if (width_ == 0 || height_ == 0)
            return;
        if (rle_)
            decodeRle(info_, palette_, bits_, offset_, image, invalid_);
        else
            PictureDecoder::decodeAll(image);
    }

private:
    // Checks made once the picture's memory is there, before the first row.
    void prepare()
    {
        const uint64_t rowBits = uint64_t{static_cast<uint32_t>(info_.width)} * static_cast<uint32_t>(info_.bitCount);
        stride_ = (rowBits + 31) / 32 * 4;
        used_ = (rowBits + 7) / 8;
        // The last row may lack its padding; everything else must be there.
        if (offset_ > bits_.size() || stride_ * static_cast<uint64_t>(info_.height - 1) + used_ > bits_.size() - offset_)
            throw Error(invalid_);
        if (info_.bitCount == 16 || info_.bitCount == 32) {
            uint32_t masks[3] = {info_.masks[0], info_.masks[1], info_.masks[2]};
            const bool fields = info_.compression == BI_BITFIELDS || info_.compression == BI_ALPHABITFIELDS;
            if (!fields) {
                if (info_.bitCount == 16) {
                    masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
                } else {
                    masks[0] = 0xFF0000; masks[1] = 0x00FF00; masks[2] = 0x0000FF;
                }
            }
            if (info_.bitCount == 16 && ((masks[0] | masks[1] | masks[2]) >> 16) != 0)
                throw Error(invalid_);
            r_ = makeChannel(masks[0], invalid_);
            g_ = makeChannel(masks[1], invalid_);
            b_ = makeChannel(masks[2], invalid_);
        }
    }

    void convert(const uint8_t *src, uint8_t *dst) const
    {
        const int w = info_.width;
        switch (info_.bitCount) {
        case 1: case 4: case 8: {
            const int bpp = info_.bitCount;
            const unsigned mask = (1u << bpp) - 1;
            const int perByte = 8 / bpp;
            const size_t paletteCount = palette_.size();
            for (int x = 0; x < w; ++x) {
                const unsigned shift = static_cast<unsigned>(8 - bpp * (x % perByte + 1));
                const unsigned index = (src[x / perByte] >> shift) & mask;
                const Rgbx c = index < paletteCount ? palette_[index] : Rgbx{0, 0, 0};
                dst[3 * x] = c.r;
                dst[3 * x + 1] = c.g;
                dst[3 * x + 2] = c.b;
            }
            break;
        }
        case 16:
            for (int x = 0; x < w; ++x) {
                const uint32_t v = static_cast<uint32_t>(src[2 * x] | src[2 * x + 1] << 8);
                dst[3 * x] = r_.extract(v);
                dst[3 * x + 1] = g_.extract(v);
                dst[3 * x + 2] = b_.extract(v);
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
            if (r_.mask == 0xFF0000 && g_.mask == 0xFF00 && b_.mask == 0xFF) {
                for (int x = 0; x < w; ++x) { // the fourth byte is ignored: always opaque
                    dst[3 * x] = src[4 * x + 2];
                    dst[3 * x + 1] = src[4 * x + 1];
                    dst[3 * x + 2] = src[4 * x];
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    uint32_t v;
                    std::memcpy(&v, src + 4 * x, 4);
                    dst[3 * x] = r_.extract(v);
                    dst[3 * x + 1] = g_.extract(v);
                    dst[3 * x + 2] = b_.extract(v);
                }
            }
            break;
        }
    }

    DibInfo info_;
    std::vector<Rgbx> palette_;
    const ByteSource &bits_;
    uint64_t offset_;
    const char *invalid_;
    RowBlocks blocks_;
    bool rle_ = false;
    int next_ = 0;
    uint64_t stride_ = 0, used_ = 0;
    Channel r_, g_, b_;
};

struct BmpFile {
    DibInfo info;
    std::vector<uint8_t> palette;
    uint64_t pixels = 0;
};

} // namespace

Image decodeDib(const DibInfo &info, const uint8_t *paletteData, size_t paletteSize, const ByteSource &bits,
                uint64_t offset, const char *invalid)
{
    DibDecoder decoder(info, paletteData, paletteSize, bits, offset, invalid);
    Image image(info.width, info.height, 3);
    decoder.decodeAll(image);
    return image;
}

namespace {

// The bitmap's own decoder keeps its colour table.
class BmpDecoder final : public PictureDecoder {
public:
    BmpDecoder(const ByteSource &source, BmpFile file)
        : file_(std::move(file)),
          dib_(file_.info, file_.palette.data(), file_.palette.size(), source, file_.pixels, Invalid)
    {
        width_ = dib_.width();
        height_ = dib_.height();
    }
    bool streams() const override { return dib_.streams(); }
    void readRow(uint8_t *row) override { dib_.readRow(row); }
    void decodeAll(Image &image) override { dib_.decodeAll(image); }

private:
    BmpFile file_;
    DibDecoder dib_;
};

} // namespace

std::unique_ptr<PictureDecoder> openBmp(const ByteSource &source)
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
    BmpFile bmp;
    const DibInfo &info = bmp.info = parseDibHeader(head + FileHeaderSize, got - FileHeaderSize, Invalid);

    uint64_t paletteOffset = FileHeaderSize + info.headerSize;
    if (info.headerSize == 40 && (info.compression == BI_BITFIELDS || info.compression == BI_ALPHABITFIELDS))
        paletteOffset += info.compression == BI_ALPHABITFIELDS ? 16 : 12;
    std::vector<uint8_t> &palette = bmp.palette;
    palette.resize(size_t{info.paletteEntries} * info.paletteEntrySize);
    if (!palette.empty() && source.readAt(paletteOffset, palette.data(), palette.size()) != palette.size())
        throw Error(Invalid);
    // Some writers leave the offset at 0; the pixels then follow the colour table.
    bmp.pixels = bitsOffset >= paletteOffset ? bitsOffset : paletteOffset + palette.size();
    return std::make_unique<BmpDecoder>(source, std::move(bmp));
}

std::unique_ptr<Picture> readBmp(const ByteSource &source) { return decodePicture(*openBmp(source)); }

} // namespace imaging
