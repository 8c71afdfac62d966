// Windows bitmap files, read by our own code: every size and offset in the
// file is checked before it is used.
#include "dib.h"
#include "error.h"
#include "readers.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace imaging {

namespace {

const char *const Invalid = "Bitmap image is not valid";

constexpr size_t FileHeaderSize = 14;

// Bytes of the pixel rows, fetched in blocks of many rows, forwards or backwards.
class RowBlocks {
public:
    RowBlocks(const ByteSource &source, uint64_t first) : source_(source), first_(first) {}
    // `len` bytes at `offset`, or an invalid-bitmap error when the data runs out.
    const uint8_t *at(uint64_t offset, size_t len, bool backwards)
    {
        if (offset >= start_ && offset - start_ <= buffer_.size() && len <= buffer_.size() - (offset - start_))
            return buffer_.data() + (offset - start_);
        const size_t block = std::max<size_t>(len, 1 << 20);
        // Going backwards the block ends with the wanted row, so the rows above it come along.
        start_ = backwards && offset + len - first_ > block ? offset + len - block : backwards ? first_ : offset;
        buffer_.resize(block);
        buffer_.resize(source_.readAt(start_, buffer_.data(), buffer_.size()));
        if (offset - start_ > buffer_.size() || len > buffer_.size() - (offset - start_))
            throw Error(Invalid);
        return buffer_.data() + (offset - start_);
    }

private:
    const ByteSource &source_;
    uint64_t first_;     // file offset of the first pixel row
    uint64_t start_ = 0; // file offset of buffer_[0]
    std::vector<uint8_t> buffer_;
};

struct BmpFile {
    DibInfo info;
    std::vector<Rgb> palette;
    uint64_t pixels = 0; // file offset of the first pixel row
};

// Run-length bitmaps are decoded whole, the others a row at a time in
// whichever order the file stores them.
class BmpDecoder final : public PictureDecoder {
public:
    BmpDecoder(const ByteSource &source, BmpFile file)
        : source_(source), file_(std::move(file)), blocks_(source, file_.pixels)
    {
        // The data is checked before the size is used anywhere: a claim its
        // file cannot hold is a damaged bitmap, whatever the size.
        const uint64_t dataBytes = file_.pixels < source.size() ? source.size() - file_.pixels : 0;
        if (file_.info.rle())
            checkRleClaim(file_.info, dataBytes, Invalid);
        else if (file_.info.width > 0 && file_.info.height > 0 && file_.info.pixelBytes() > dataBytes)
            throw Error(Invalid); // the last row may lack its padding; everything else must be there
        width_ = file_.info.width;
        height_ = file_.info.height;
    }

    bool streams() const override { return !file_.info.rle() && width_ > 0 && height_ > 0; }

    void readRow(uint8_t *dst) override
    {
        const DibInfo &info = file_.info;
        if (next_ == 0)
            prepare();
        const int i = info.topDown ? next_ : info.height - 1 - next_; // row in file order
        const bool last = i == info.height - 1;
        const uint8_t *src = blocks_.at(file_.pixels + stride_ * static_cast<uint64_t>(i),
                                        static_cast<size_t>(last ? used_ : stride_), !info.topDown);
        ++next_;
        rows_->convert(src, dst, 3);
    }

    void decodeAll(Image &image) override
    {
        if (width_ == 0 || height_ == 0)
            return;
        if (!file_.info.rle()) {
            PictureDecoder::decodeAll(image);
            return;
        }
        if (file_.pixels > source_.size())
            throw Error(Invalid);
        std::vector<uint8_t> data(static_cast<size_t>(std::min(source_.size() - file_.pixels, MaxRleBytes)));
        data.resize(source_.readAt(file_.pixels, data.data(), data.size()));
        decodeDibRle(file_.info, file_.palette, data.data(), data.size(), image, Invalid);
    }

private:
    void prepare()
    {
        stride_ = file_.info.stride();
        used_ = file_.info.rowBytes();
        rows_.emplace(file_.info, file_.palette, Invalid);
    }

    const ByteSource &source_;
    BmpFile file_;
    RowBlocks blocks_;
    std::optional<DibRows> rows_;
    int next_ = 0;
    uint64_t stride_ = 0, used_ = 0;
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

    const uint64_t paletteOffset = FileHeaderSize + info.tableOffset();
    std::vector<uint8_t> palette(static_cast<size_t>(info.paletteBytes()));
    if (!palette.empty() && source.readAt(paletteOffset, palette.data(), palette.size()) != palette.size())
        throw Error(Invalid);
    bmp.palette = readDibPalette(info, palette.data(), palette.size(), Invalid);
    // The pixels follow the colour table. An offset at or before the table's
    // start (0 from some writers, or one that left the table out) means just
    // that; one inside the table ends the table there, so its bytes are never
    // drawn as pixels.
    if (bitsOffset <= paletteOffset) {
        bmp.pixels = paletteOffset + palette.size();
    } else {
        bmp.pixels = bitsOffset;
        if (bitsOffset < paletteOffset + palette.size())
            bmp.palette.resize(static_cast<size_t>((bitsOffset - paletteOffset) / info.paletteEntrySize));
    }
    return std::make_unique<BmpDecoder>(source, std::move(bmp));
}

} // namespace imaging
