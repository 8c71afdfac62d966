// TIFF pictures through libtiff, first page only. The bytes decide the format:
// a .tif name that holds a PNG, JPEG or bitmap is read by that reader instead.
#include "buffer.h"
#include "error.h"
#include "readers.h"

#include <tiffio.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

const char *const Invalid = "Invalid image";

// Largest single block libtiff may ask for (directory arrays, strip and tile
// buffers). Legitimate files stay far below it; hostile ones fail early.
constexpr tmsize_t MaxLibtiffAllocation = tmsize_t{1} << 30;

// Our bytes, seen by libtiff as a read-only file.
struct Stream {
    const ByteSource *source = nullptr;
    uint64_t position = 0;
};

tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *stream = static_cast<Stream *>(handle);
    if (size < 0)
        return -1;
    try {
        const size_t n = stream->source->readAt(stream->position, buffer, static_cast<size_t>(size));
        stream->position += n;
        return static_cast<tmsize_t>(n);
    } catch (...) {
        return -1; // nothing may unwind through libtiff
    }
}

tmsize_t writeProc(thandle_t, void *, tmsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto *stream = static_cast<Stream *>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = stream->position;
    else if (whence == SEEK_END)
        base = stream->source->size();
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    if (offset > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    stream->position = base + offset;
    return stream->position;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<Stream *>(handle)->source->size(); }
int mapProc(thandle_t, void **, toff_t *) { return 0; }
void unmapProc(thandle_t, void *, toff_t) {}

// libtiff's errors and warnings are for us, not for the terminal; returning 1
// also keeps libtiff's process-wide handlers from printing them.
int quietHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions *opts) const { TIFFOpenOptionsFree(opts); }
};

TiffHandle openTiff(Stream &stream)
{
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts)
        throw OutOfResources();
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), MaxLibtiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), quietHandler, nullptr);
    // "m": no memory mapping, every byte comes through readProc.
    TiffHandle tif(TIFFClientOpenExt("picture", "rm", &stream, readProc, writeProc, seekProc, closeProc, sizeProc,
                                     mapProc, unmapProc, opts.get()));
    if (!tif)
        throw Error(Invalid);
    return tif;
}

enum class Content { Tiff, Png, Jpeg, Bmp, Unknown };

Content recognise(const ByteSource &source)
{
    uint8_t m[8] = {};
    const size_t n = source.readAt(0, m, sizeof m);
    static const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(m, PngSignature, 8) == 0)
        return Content::Png;
    if (n >= 3 && m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF)
        return Content::Jpeg;
    if (n >= 2 && m[0] == 'B' && m[1] == 'M')
        return Content::Bmp;
    if (n >= 4 && ((m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0)
                   || (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43))))
        return Content::Tiff;
    return Content::Unknown;
}

// The codecs a TIFF picture may use; the others libtiff carries stay closed,
// since each is more code that a hostile file can reach.
bool supportedCompression(uint16_t c)
{
    switch (c) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
        return true;
    default:
        return false;
    }
}

bool supportedBits(uint16_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16; }

// libtiff's RGBA reader premultiplies unassociated alpha on the way out. Told
// that the alpha is already associated it hands the samples over untouched,
// which is the straight alpha we keep. Returns whether the file's own alpha is
// associated, so the caller knows to undo it.
bool passAlphaThrough(TIFF *tif)
{
    uint16_t count = 0;
    uint16_t *kinds = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || !kinds)
        return true;
    if (kinds[0] != EXTRASAMPLE_UNASSALPHA)
        return true;
    std::vector<uint16_t> changed(kinds, kinds + count);
    changed[0] = EXTRASAMPLE_ASSOCALPHA;
    if (!TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, changed.data()))
        throw Error(Invalid);
    return false;
}

// The largest buffer libtiff takes for one strip or tile while decoding.
uint64_t decodeBufferBytes(TIFF *tif)
{
    const uint64_t unit = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (unit == 0)
        throw Error(Invalid);
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    return planar == PLANARCONFIG_SEPARATE ? unit * samples : unit;
}

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage *img) const { TIFFRGBAImageEnd(img); }
};

inline uint8_t unpremultiply(unsigned c, unsigned a)
{
    const unsigned v = (c * 255 + a / 2) / a;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

Image decodeTiff(const ByteSource &source)
{
    Stream stream{&source, 0};
    TiffHandle handle = openTiff(stream);
    TIFF *tif = handle.get();

    uint32_t width = 0, height = 0;
    uint16_t bits = 1, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        throw Error(Invalid);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        throw Error(Invalid);
    if (!supportedBits(bits) || !supportedCompression(compression))
        throw Error(Invalid);
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        throw Error(Invalid);

    const bool associated = passAlphaThrough(tif);
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, tif, 1, message))
        throw Error(Invalid);
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&img);
    const bool alpha = img.alpha != 0;
    const int w = static_cast<int>(width), h = static_cast<int>(height);

    // Our own limits come first: the picture, its composition and libtiff's
    // working buffer must all fit before any pixel is decoded.
    Image picture(w, h, alpha ? 4 : 3);
    const uint64_t workBytes = decodeBufferBytes(tif);
    if (workBytes > static_cast<uint64_t>(MaxLibtiffAllocation))
        throw OutOfResources();
    PixelBuffer packed = alpha ? PixelBuffer() : PixelBuffer(pixelBytes(w, h, 4));
    checkAllocation(workBytes);

    // libtiff writes one 32-bit ABGR word per pixel, top row first; an RGBA
    // picture holds exactly that many bytes, so it decodes in place.
    auto *raster = reinterpret_cast<uint32_t *>(alpha ? picture.row(0) : packed.data());
    img.req_orientation = ORIENTATION_TOPLEFT;
    if (!TIFFRGBAImageGet(&img, raster, width, height))
        throw Error(Invalid);

    for (int y = 0; y < h; ++y) {
        const uint32_t *src = raster + static_cast<size_t>(y) * width;
        uint8_t *dst = picture.row(y);
        if (alpha) {
            for (int x = 0; x < w; ++x, dst += 4) {
                const uint32_t v = src[x];
                const unsigned a = TIFFGetA(v);
                unsigned r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
                if (associated && a != 255) {
                    r = a ? unpremultiply(r, a) : 0;
                    g = a ? unpremultiply(g, a) : 0;
                    b = a ? unpremultiply(b, a) : 0;
                }
                dst[0] = static_cast<uint8_t>(r);
                dst[1] = static_cast<uint8_t>(g);
                dst[2] = static_cast<uint8_t>(b);
                dst[3] = static_cast<uint8_t>(a);
            }
        } else {
            for (int x = 0; x < w; ++x, dst += 3) {
                const uint32_t v = src[x];
                dst[0] = static_cast<uint8_t>(TIFFGetR(v));
                dst[1] = static_cast<uint8_t>(TIFFGetG(v));
                dst[2] = static_cast<uint8_t>(TIFFGetB(v));
            }
        }
    }
    return picture;
}

// A malformed file named .tif reads "Invalid image" whatever it claims to be;
// running out of memory stays that.
template <typename Reader>
std::unique_ptr<Picture> readOther(Reader reader, const ByteSource &source)
{
    try {
        return reader(source);
    } catch (const OutOfResources &) {
        throw;
    } catch (const Error &) {
        throw Error(Invalid);
    }
}

} // namespace

std::unique_ptr<Picture> readTiff(const ByteSource &source)
{
    switch (recognise(source)) {
    case Content::Tiff:
        return std::make_unique<PixelPicture>(decodeTiff(source));
    case Content::Png:
        return readOther(readPng, source);
    case Content::Jpeg:
        return readOther(readJpeg, source);
    case Content::Bmp:
        return readOther(readBmp, source);
    case Content::Unknown:
        break;
    }
    throw Error(Invalid);
}

} // namespace imaging
