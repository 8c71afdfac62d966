// PNG pictures through libpng. libpng reports errors by longjmp, so every call
// into it sits in a small function that holds no C++ objects of its own.
#include "error.h"
#include "readers.h"

#include <png.h>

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

struct PngContext {
    const ByteSource *source = nullptr;
    uint64_t offset = 0;
    char message[256] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
    int channels = 0;
};

void readCallback(png_structp png, png_bytep data, size_t length)
{
    auto *ctx = static_cast<PngContext *>(png_get_io_ptr(png));
    const size_t n = ctx->source->readAt(ctx->offset, data, length);
    ctx->offset += n;
    if (n != length)
        png_error(png, EofMarker);
}

void errorCallback(png_structp png, png_const_charp message)
{
    auto *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
    std::strncpy(ctx->message, message ? message : "", sizeof ctx->message - 1);
    png_longjmp(png, 1);
}

void warningCallback(png_structp, png_const_charp) {}

// Chunks that play no part in the picture's pixels: skipped unread.
const png_byte IgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
                                 "tEXt\0tIME\0zTXt\0";

// Reads up to the image data and sets the transformations to 8-bit RGB(A).
bool readHeader(PngContext *ctx)
{
    if (setjmp(png_jmpbuf(ctx->png)))
        return false;
    png_set_keep_unknown_chunks(ctx->png, PNG_HANDLE_CHUNK_NEVER, IgnoredChunks,
                                static_cast<int>(sizeof IgnoredChunks / 5));
    png_set_user_limits(ctx->png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(ctx->png, 64u << 20);
    png_set_crc_action(ctx->png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
    png_set_read_fn(ctx->png, ctx, readCallback);
    png_read_info(ctx->png, ctx->info);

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
    png_set_interlace_handling(ctx->png);
    png_read_update_info(ctx->png, ctx->info);
    ctx->width = png_get_image_width(ctx->png, ctx->info);
    ctx->height = png_get_image_height(ctx->png, ctx->info);
    ctx->channels = png_get_channels(ctx->png, ctx->info);
    return true;
}

bool readPixels(PngContext *ctx, Image *image)
{
    if (setjmp(png_jmpbuf(ctx->png)))
        return false;
    // Row by row, once per interlace pass; later passes fill in the same rows.
    const int passes = png_set_interlace_handling(ctx->png);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < ctx->height; ++y)
            png_read_row(ctx->png, image->row(static_cast<int>(y)), nullptr);
    return true;
}

bool pngReadRow(PngContext *ctx, uint8_t *row)
{
    if (setjmp(png_jmpbuf(ctx->png)))
        return false;
    png_read_row(ctx->png, row, nullptr);
    return true;
}

// The file must go on to its closing chunk.
bool pngReadEnd(PngContext *ctx)
{
    if (setjmp(png_jmpbuf(ctx->png)))
        return false;
    png_read_end(ctx->png, nullptr);
    return true;
}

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
        if (!readHeader(&ctx_))
            fail(ctx_);
        channels_ = ctx_.channels == 4 ? 4 : 3;
        if (ctx_.channels != channels_)
            throw Error(BadData); // the transformations above give 3 or 4 channels only
        width_ = static_cast<int>(ctx_.width);
        height_ = static_cast<int>(ctx_.height);
    }

    bool streams() const override
    {
        return png_get_interlace_type(ctx_.png, ctx_.info) == PNG_INTERLACE_NONE;
    }
    void readRow(uint8_t *row) override
    {
        if (!pngReadRow(&ctx_, row))
            fail(ctx_);
    }
    void finish() override
    {
        if (!pngReadEnd(&ctx_))
            fail(ctx_);
    }
    void decodeAll(Image &image) override
    {
        if (!readPixels(&ctx_, &image))
            fail(ctx_);
        finish();
    }

private:
    PngHandles handles_;
    PngContext &ctx_ = handles_.ctx;
};

} // namespace

std::unique_ptr<PictureDecoder> openPng(const ByteSource &source) { return std::make_unique<PngDecoder>(source); }

std::unique_ptr<Picture> readPng(const ByteSource &source) { return decodePicture(*openPng(source)); }

} // namespace imaging
