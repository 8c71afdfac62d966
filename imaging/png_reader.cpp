// PNG pictures through libpng. libpng reports errors by longjmp, so every call
// into it sits in a small function that holds no C++ objects of its own.
#include "buffer.h"
#include "error.h"
#include "readers.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

namespace imaging {

namespace {

const char *const BadHeader = "The file being read is not a valid \"Portable Network Graphics\" image because it "
                              "contains an invalid header. This file may be corrupted, try obtaining it again";
const char *const UnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
const char *const BadCrc = "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces "
                           "of data (crc error). This file may be corrupted, try obtaining it again";
const char *const BadImageHeader = "This \"Portable Network Graphics\" image is not valid because its header (IHDR) "
                                   "is invalid. This file may be corrupted, try obtaining it again";
const char *const BadData = "This \"Portable Network Graphics\" image is not valid because its image data is "
                            "damaged. This file may be corrupted, try obtaining it again";
const char *const EofMarker = "zq:eof";
const char *const RowsDoneMarker = "zq:rows-done";

constexpr size_t ReadBufferSize = 1 << 16;

struct PngContext {
    const ByteSource *source = nullptr;
    uint64_t offset = 0; // file offset of the next byte libpng gets
    // Bytes read ahead: libpng asks for a few bytes at a time (each chunk
    // header, each CRC), which must not cost a system call each.
    uint8_t buffer[ReadBufferSize];
    uint64_t bufferStart = 0;
    size_t bufferLength = 0;
    // Rows libpng has still to deliver. Once they are all in, libpng would go
    // on inflating whatever image data follows: it is stopped instead.
    uint64_t rowsToCome = UINT64_MAX;
    uint64_t chunkStart = 0; // the chunk libpng is in: where its header starts
    uint32_t chunkLength = 0;
    char message[256] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
    int channels = 0;
};

// Copies `length` bytes at ctx->offset into `data` through the read-ahead buffer.
size_t bufferedRead(PngContext *ctx, png_bytep data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const uint64_t at = ctx->offset + done;
        if (at < ctx->bufferStart || at >= ctx->bufferStart + ctx->bufferLength) {
            if (length - done >= ReadBufferSize) // large reads go straight to the caller
                return done + ctx->source->readAt(at, data + done, length - done);
            ctx->bufferStart = at;
            ctx->bufferLength = ctx->source->readAt(at, ctx->buffer, ReadBufferSize);
            if (ctx->bufferLength == 0)
                break;
        }
        const size_t from = static_cast<size_t>(at - ctx->bufferStart);
        const size_t n = std::min(length - done, ctx->bufferLength - from);
        std::memcpy(data + done, ctx->buffer + from, n);
        done += n;
    }
    return done;
}

void readCallback(png_structp png, png_bytep data, size_t length)
{
    auto *ctx = static_cast<PngContext *>(png_get_io_ptr(png));
    const png_uint_32 where = png_get_io_state(png) & PNG_IO_MASK_LOC;
    if (ctx->rowsToCome == 0 && where != PNG_IO_SIGNATURE && png_get_io_chunk_type(png) == 0x49444154u)
        png_error(png, RowsDoneMarker);
    const size_t n = bufferedRead(ctx, data, length);
    ctx->offset += n;
    if (n != length)
        png_error(png, EofMarker);
    if (where == PNG_IO_CHUNK_HDR && length == 8) {
        ctx->chunkStart = ctx->offset - 8;
        ctx->chunkLength = png_get_uint_32(data);
    }
}

void errorCallback(png_structp png, png_const_charp message)
{
    auto *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
    std::strncpy(ctx->message, message ? message : "", sizeof ctx->message - 1);
    png_longjmp(png, 1);
}

// libpng's warnings are dropped.
void warningCallback(png_structp, png_const_charp) {}

// Chunks that play no part in the picture's pixels: skipped unread.
const png_byte IgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
                                 "tEXt\0tIME\0zTXt\0";

// Reads up to the image data, every size the format allows: the data is
// checked against the size before the memory is.
bool readInfo(PngContext *ctx)
{
    if (setjmp(png_jmpbuf(ctx->png)))
        return false;
    png_set_keep_unknown_chunks(ctx->png, PNG_HANDLE_CHUNK_NEVER, IgnoredChunks,
                                static_cast<int>(sizeof IgnoredChunks / 5));
    png_set_user_limits(ctx->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(ctx->png, 64u << 20);
    png_set_crc_action(ctx->png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
    png_set_read_fn(ctx->png, ctx, readCallback);
    png_read_info(ctx->png, ctx->info);
    ctx->width = png_get_image_width(ctx->png, ctx->info);
    ctx->height = png_get_image_height(ctx->png, ctx->info);
    const int colorType = png_get_color_type(ctx->png, ctx->info);
    const bool alpha =
        (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(ctx->png, ctx->info, PNG_INFO_tRNS) != 0;
    ctx->channels = alpha ? 4 : 3;
    return true;
}

// Checks that the image data chunks can hold the picture's rows: zlib codes
// at most 1032 bytes in one. Walks the data chunks from the first, whose
// header libpng has just read, until they hold enough; a real file stops after
// its first few. Throws what decoding the rows would end with: the file ends
// inside its data, or the data ends before the rows.
void checkDataCanHoldRows(PngContext *ctx)
{
    constexpr uint64_t MaxInflateRatio = 1032, SlackBytes = 16;
    const uint64_t rowBytes =
        uint64_t{ctx->width} * png_get_channels(ctx->png, ctx->info) * png_get_bit_depth(ctx->png, ctx->info) / 8;
    // Coded bytes the rows need at the least (filter bytes left out).
    const uint64_t needed =
        rowBytes == 0 || ctx->height <= UINT64_MAX / rowBytes ? rowBytes * ctx->height / MaxInflateRatio : UINT64_MAX;
    if (needed <= SlackBytes)
        return;
    const uint64_t resume = ctx->offset, fileSize = ctx->source->size();
    uint64_t at = ctx->chunkStart, held = 0;
    for (;;) {
        png_byte header[8];
        ctx->offset = at;
        if (at + 8 > fileSize || bufferedRead(ctx, header, 8) != 8)
            throw Error(UnexpectedEnd);
        if (std::memcmp(header + 4, "IDAT", 4) != 0)
            throw Error(BadData); // libpng: not enough image data
        const uint64_t length = png_get_uint_32(header);
        if (length > fileSize - at - 8)
            throw Error(UnexpectedEnd);
        held += length;
        if (held + SlackBytes >= needed)
            break;
        at += 12 + length;
    }
    ctx->offset = resume;
}

// A transformation that changes nothing: it counts the rows libpng delivers.
void countRow(png_structp png, png_row_infop, png_bytep)
{
    auto *ctx = static_cast<PngContext *>(png_get_io_ptr(png));
    if (ctx->rowsToCome > 0)
        --ctx->rowsToCome;
}

// Sets the transformations to 8-bit RGB(A). libpng allocates its row buffers here.
bool setTransforms(PngContext *ctx)
{
    if (setjmp(png_jmpbuf(ctx->png)))
        return false;
    const int colorType = png_get_color_type(ctx->png, ctx->info);
    const int bitDepth = png_get_bit_depth(ctx->png, ctx->info);
    const bool hasTrns = png_get_valid(ctx->png, ctx->info, PNG_INFO_tRNS) != 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(ctx->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(ctx->png);
    if (hasTrns)
        png_set_tRNS_to_alpha(ctx->png);
    if (bitDepth == 16)
        png_set_scale_16(ctx->png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(ctx->png);
    const int passes = png_set_interlace_handling(ctx->png);
    png_set_read_user_transform_fn(ctx->png, countRow);
    png_read_update_info(ctx->png, ctx->info);
    ctx->channels = png_get_channels(ctx->png, ctx->info);
    if (passes == 1) {
        ctx->rowsToCome = ctx->height;
    } else {
        ctx->rowsToCome = 0;
        for (int pass = 0; pass < 7; ++pass)
            if (PNG_PASS_COLS(ctx->width, pass) > 0)
                ctx->rowsToCome += PNG_PASS_ROWS(ctx->height, pass);
    }
    return true;
}

bool readPixels(PngContext *ctx, Image *image)
{
    if (setjmp(png_jmpbuf(ctx->png)))
        return std::strcmp(ctx->message, RowsDoneMarker) == 0;
    // Row by row, once per interlace pass; later passes fill in the same rows.
    const int passes = png_set_interlace_handling(ctx->png);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < ctx->height; ++y)
            png_read_row(ctx->png, image->row(static_cast<int>(y)), nullptr);
    return true;
}

// One row of a picture without interlace. Reading stops once the last row is in.
bool pngReadRow(PngContext *ctx, uint8_t *row)
{
    if (setjmp(png_jmpbuf(ctx->png)))
        return ctx->rowsToCome == 0 && std::strcmp(ctx->message, RowsDoneMarker) == 0;
    png_read_row(ctx->png, row, nullptr);
    return true;
}

// The file after the last row, as libpng's own end-of-file pass judges it,
// but without inflating or reading image data that no row needs: a small
// picture followed by gigabytes of data chunks ends at once. The data chunk
// holding the last rows keeps its CRC check; later data chunks are skipped.
class Tail {
public:
    explicit Tail(PngContext *ctx) : ctx_(ctx) {}

    void check()
    {
        if (png_get_io_chunk_type(ctx_->png) != 0x49444154u) // IDAT
            throw Error(BadData);
        uint64_t at = ctx_->chunkStart;
        checkCrc(at, ctx_->chunkLength);
        at += 12 + uint64_t{ctx_->chunkLength};
        for (;;) {
            png_byte header[8];
            read(at, header, 8);
            const png_uint_32 length = png_get_uint_32(header);
            const png_byte *type = header + 4;
            if (length > PNG_UINT_31_MAX)
                throw Error(BadData);
            for (int i = 0; i < 4; ++i)
                if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                    throw Error(BadData);
            const bool idat = std::memcmp(type, "IDAT", 4) == 0;
            if (length > lengthLimit(idat))
                throw Error(BadData);
            if (at + 12 > ctx_->source->size() || length > ctx_->source->size() - at - 12)
                throw Error(UnexpectedEnd);
            const bool critical = (type[0] & 0x20) == 0;
            if (critical && !idat)
                checkCrc(at, length);
            if (std::memcmp(type, "IEND", 4) == 0)
                return;
            if (std::memcmp(type, "IHDR", 4) == 0)
                throw Error(BadImageHeader);
            if (critical && !idat && std::memcmp(type, "PLTE", 4) != 0)
                throw Error(BadData); // an unknown critical chunk
            at += 12 + uint64_t{length};
        }
    }

private:
    void read(uint64_t at, png_byte *dst, size_t n)
    {
        ctx_->offset = at;
        if (bufferedRead(ctx_, dst, n) != n)
            throw Error(UnexpectedEnd);
    }

    // The CRC over the chunk's type and data at `at`, compared with the stored one.
    void checkCrc(uint64_t at, png_uint_32 length)
    {
        uLong crc = crc32(0, nullptr, 0);
        uint64_t left = uint64_t{length} + 4;
        at += 4;
        png_byte block[8192];
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof block));
            read(at, block, n);
            crc = crc32(crc, block, static_cast<uInt>(n));
            at += n;
            left -= n;
        }
        png_byte stored[4];
        read(at, stored, 4);
        if (png_get_uint_32(stored) != (crc & 0xFFFFFFFFu))
            throw Error(BadCrc);
    }

    // libpng's limit on a chunk's length: the chunk memory limit, and for
    // image data what the picture could need with zlib's overhead.
    png_alloc_size_t lengthLimit(bool idat) const
    {
        png_alloc_size_t limit = png_get_chunk_malloc_max(ctx_->png);
        if (limit == 0 || limit > PNG_UINT_31_MAX)
            limit = PNG_UINT_31_MAX;
        if (!idat)
            return limit;
        const png_uint_32 width = png_get_image_width(ctx_->png, ctx_->info);
        const png_uint_32 height = png_get_image_height(ctx_->png, ctx_->info);
        const int depth = png_get_bit_depth(ctx_->png, ctx_->info);
        const bool interlaced = png_get_interlace_type(ctx_->png, ctx_->info) != PNG_INTERLACE_NONE;
        size_t rowFactor =
            size_t{width} * png_get_channels(ctx_->png, ctx_->info) * (depth > 8 ? 2 : 1) + 1 + (interlaced ? 6 : 0);
        png_alloc_size_t idatLimit = PNG_UINT_31_MAX;
        if (height <= PNG_UINT_32_MAX / rowFactor)
            idatLimit = height * rowFactor;
        rowFactor = std::min<size_t>(rowFactor, 32566);
        idatLimit += 6 + 5 * (idatLimit / rowFactor + 1);
        idatLimit = std::min<png_alloc_size_t>(idatLimit, PNG_UINT_31_MAX);
        return std::max(limit, idatLimit);
    }

    PngContext *ctx_;
};

[[noreturn]] void fail(const PngContext &ctx)
{
    const std::string m = ctx.message;
    if (m == EofMarker)
        throw Error(UnexpectedEnd);
    if (m.find("CRC") != std::string::npos)
        throw Error(BadCrc);
    if (m.find("IHDR") != std::string::npos || m.find("Invalid image") != std::string::npos
        || m.find("width") != std::string::npos || m.find("height") != std::string::npos
        || m.find("bit depth") != std::string::npos || m.find("color type") != std::string::npos)
        throw Error(BadImageHeader);
    if (m.find("memory") != std::string::npos)
        throw OutOfResources();
    throw Error(BadData);
}

struct PngHandles {
    PngContext ctx;
    ~PngHandles() { png_destroy_read_struct(&ctx.png, &ctx.info, nullptr); }
};

class PngDecoder final : public PictureDecoder {
public:
    explicit PngDecoder(const ByteSource &source)
    {
        png_byte signature[8];
        if (source.readAt(0, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
            throw Error(BadHeader);
        ctx_.source = &source;
        ctx_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx_, errorCallback, warningCallback);
        if (!ctx_.png)
            throw OutOfResources();
        ctx_.info = png_create_info_struct(ctx_.png);
        if (!ctx_.info)
            throw OutOfResources();
        // No side can be wider than the memory for one row of its composition,
        // nor taller than the memory for one column.
        if (!readInfo(&ctx_))
            fail(ctx_);
        checkDataCanHoldRows(&ctx_);
        const uint64_t avail = availableMemory();
        if (ctx_.width > std::max<uint64_t>(avail / (4 + 3 * (1 + TopBandHeight)), 1)
            || ctx_.height > std::max<uint64_t>(avail / (4 + 3), 1))
            throw OutOfResources();
        width_ = static_cast<int>(ctx_.width);
        height_ = static_cast<int>(ctx_.height);
        channels_ = ctx_.channels;
    }

    bool streams() const override { return png_get_interlace_type(ctx_.png, ctx_.info) == PNG_INTERLACE_NONE; }
    void readRow(uint8_t *row) override
    {
        if (!transformed_)
            transform();
        if (!pngReadRow(&ctx_, row))
            fail(ctx_);
    }
    void finish() override { Tail(&ctx_).check(); } // the file must go on to its closing chunk
    void decodeAll(Image &image) override
    {
        // The picture's memory is checked (and taken) before libpng sizes its own
        // row buffers; pages are only touched as rows arrive.
        transform();
        if (!readPixels(&ctx_, &image))
            fail(ctx_);
        finish();
    }

private:
    void transform()
    {
        transformed_ = true;
        if (!setTransforms(&ctx_))
            fail(ctx_);
        if (ctx_.channels != channels_)
            throw Error(BadData); // the transformations above give 3 or 4 channels only
    }

    PngHandles handles_;
    PngContext &ctx_ = handles_.ctx;
    bool transformed_ = false;
};

} // namespace

std::unique_ptr<PictureDecoder> openPng(const ByteSource &source) { return std::make_unique<PngDecoder>(source); }

std::unique_ptr<Picture> readPng(const ByteSource &source) { return decodePicture(*openPng(source)); }

} // namespace imaging
