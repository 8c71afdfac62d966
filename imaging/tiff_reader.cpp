// TIFF pictures through libtiff, first page only. The bytes decide the format:
// a .tif name that holds a PNG, JPEG or bitmap is read by that reader instead.
#include "buffer.h"
#include "error.h"
#include "formats.h"
#include "readers.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace imaging {

namespace {

const char *const Invalid = "Invalid image";

// Largest single block libtiff may ask for (directory arrays, strip and tile
// buffers). Legitimate files stay far below it; hostile ones fail early. On a
// machine short of memory the cap shrinks with what is left.
constexpr tmsize_t MaxLibtiffAllocation = tmsize_t{1} << 30;

tmsize_t libtiffAllocationCap()
{
    const uint64_t quarter = availableMemory() / 4;
    return quarter < static_cast<uint64_t>(MaxLibtiffAllocation) ? static_cast<tmsize_t>(quarter)
                                                                 : MaxLibtiffAllocation;
}

// Our bytes, seen by libtiff as a read-only file.
struct Stream {
    const ByteSource *source = nullptr;
    uint64_t position = 0;
    bool memoryRefused = false; // libtiff was refused memory: its error is ours to report as such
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

// An error that only says libtiff could not have the memory it asked for
// (beyond our cap, or refused by the system) is no fault of the file.
int errorHandler(TIFF *, void *user, const char *module, const char *format, va_list args)
{
    char text[256] = {};
    std::vsnprintf(text, sizeof text, format, args);
    const std::string_view where = module ? module : "", what = text;
    if (where.find("alloc") != std::string_view::npos || what.find("memory") != std::string_view::npos
        || what.find("alloc") != std::string_view::npos || what.find("No space") != std::string_view::npos)
        static_cast<Stream *>(user)->memoryRefused = true;
    return 1;
}

struct TiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions *opts) const { TIFFOpenOptionsFree(opts); }
};

TiffHandle openTiff(Stream &stream, tmsize_t allocationCap)
{
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts)
        throw OutOfResources();
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), allocationCap);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), errorHandler, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), quietHandler, nullptr);
    // "m": no memory mapping, every byte comes through readProc.
    TiffHandle tif(TIFFClientOpenExt("picture", "rm", &stream, readProc, writeProc, seekProc, closeProc, sizeProc,
                                     mapProc, unmapProc, opts.get()));
    if (!tif && stream.memoryRefused)
        throw OutOfResources();
    if (!tif)
        throw Error(Invalid);
    return tif;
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
    case COMPRESSION_PACKBITS: return true;
    default: return false;
    }
}

bool supportedBits(uint16_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16; }

// The most decoded bytes one stored byte can give, for the codecs whose
// output has such a bound; a picture whose strips or tiles hold fewer bytes
// than that needs is a header claiming more than its data, and is refused
// before its pixels are allocated.
//  - none: a byte is a byte.
//  - PackBits: a run of 128 equal bytes takes 2 bytes.
//  - LZW: a code of 9 bits or more gives at most one table entry, and no
//    entry of the 4096 is longer than 4096 bytes.
//  - Deflate: 258 bytes from a length and distance of a bit each, 1032:1.
// JPEG is counted in pixels instead: every 8 x 8 block of a full-resolution
// component codes its DC difference in at least one bit (Huffman coding), so
// a byte covers at most 8 blocks, 512 pixels. Arithmetic coding could code a
// flat picture in less, but no TIFF writer we know of uses it.
// CCITT is counted in rows: a blank row takes a single bit whatever its
// width, but every row takes one.
constexpr uint64_t MaxPixelsPerJpegByte = 8 * 64;
constexpr uint64_t MaxFaxRowsPerByte = 8;
// Room on top of the bound: a picture that needs no more than this is never refused by it.
constexpr uint64_t StoredBytesSlack = 64;

uint64_t maxExpansion(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    default: return 0;
    }
}

// LZW grows its table by one entry a code, each entry one byte longer than
// the code before it gave at most: the k-th code after a clear gives at most
// k bytes, so n codes give at most n(n + 1) / 2 until the table is full
// (3838 new entries). The fewest bytes of 9-bit codes that one stream
// decoding to `decoded` bytes takes, at the least.
uint64_t leastLzwStreamBytes(uint64_t decoded)
{
    constexpr uint64_t TableCodes = 3839;
    if (decoded >= TableCodes * (TableCodes + 1) / 2)
        return (TableCodes * 9 + 7) / 8;
    auto codes = static_cast<uint64_t>(std::sqrt(2.0 * static_cast<double>(decoded)));
    while (codes > 0 && (codes - 1) * codes / 2 >= decoded)
        --codes;
    while (codes * (codes + 1) / 2 < decoded)
        ++codes;
    return (codes * 9 + 7) / 8;
}

// The same for a picture of `decoded` bytes in streams (strips or tiles) of
// `stream` bytes each: as the bound grows slower than the bytes, the fewest
// codes go with full streams and one remainder.
uint64_t leastLzwBytes(uint64_t decoded, uint64_t stream)
{
    if (stream == 0)
        return 0;
    const uint64_t full = decoded / stream;
    const uint64_t each = leastLzwStreamBytes(stream);
    const uint64_t whole = full > UINT64_MAX / each ? UINT64_MAX : full * each;
    return whole + leastLzwStreamBytes(decoded % stream);
}

// The fewest stored bytes a complete picture of this size and codec has, or 0
// where the codec sets no bound.
uint64_t leastStoredBytes(TIFF *tif, uint32_t width, uint32_t height, uint16_t compression)
{
    if (compression == COMPRESSION_JPEG)
        return uint64_t{width} * height / MaxPixelsPerJpegByte;
    if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3
        || compression == COMPRESSION_CCITTFAX4)
        return height / MaxFaxRowsPerByte;
    const uint64_t ratio = maxExpansion(compression);
    if (ratio == 0)
        return 0;
    uint64_t decoded = 0;
    if (TIFFIsTiled(tif)) {
        decoded = TIFFTileSize64(tif);
        const uint64_t tiles = TIFFNumberOfTiles(tif);
        decoded = tiles != 0 && decoded > UINT64_MAX / tiles ? UINT64_MAX : decoded * tiles;
    } else {
        uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        // A hostile scanline times its rows can pass 2^64: saturate.
        const uint64_t scanline = TIFFScanlineSize64(tif);
        const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        decoded = scanline != 0 && height > UINT64_MAX / scanline / planes ? UINT64_MAX : scanline * height * planes;
    }
    if (compression == COMPRESSION_LZW) {
        const uint64_t stream = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
        return std::max(decoded / ratio, leastLzwBytes(decoded, stream));
    }
    return decoded / ratio;
}

// Whether the picture's strips or tiles together hold fewer bytes than its
// size needs at the least. A strip holds no more than the file has past its
// start, whatever its count says (libtiff enlarges the count of a lone
// uncompressed strip to the picture's size).
bool dataBelowClaim(TIFF *tif, uint64_t fileSize, uint32_t width, uint32_t height, uint16_t compression)
{
    const uint64_t least = leastStoredBytes(tif, width, height, compression);
    if (least <= StoredBytesSlack)
        return false;
    uint64_t stored = StoredBytesSlack;
    // libtiff counts the strips of a tiled picture as one.
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < count && stored < least; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const uint64_t held = offset < fileSize ? std::min(TIFFGetStrileByteCount(tif, i), fileSize - offset) : 0;
        stored += std::min(held, least - stored);
    }
    return stored < least;
}

// The most bytes `held` stored bytes can decode to, by the codec's bound, or
// UINT64_MAX where the codec sets none.
uint64_t mostDecodedBytes(uint64_t held, uint16_t compression)
{
    const uint64_t ratio = maxExpansion(compression);
    if (ratio == 0)
        return UINT64_MAX;
    const uint64_t most = held > UINT64_MAX / ratio ? UINT64_MAX : held * ratio;
    if (compression != COMPRESSION_LZW || held >= leastLzwStreamBytes(UINT64_MAX))
        return most;
    const uint64_t codes = held * 8 / 9; // each of at least 9 bits, the k-th giving k bytes at most
    return std::min(most, codes * (codes + 1) / 2);
}

// The rows of the picture in each strip or tile, plane after plane: a unit
// needs only the rows that reach into the picture (a tile may reach far
// past it), and refuses when its stored bytes cannot decode to them. Every
// buffer is then sized from the picture, never from the size a tile claims.
void checkUnitsHoldTheirRows(TIFF *tif, uint64_t fileSize, uint32_t width, uint32_t height, uint16_t compression)
{
    if (maxExpansion(compression) == 0)
        return;
    const bool tiled = TIFFIsTiled(tif);
    uint32_t unitRows = 0, unitsAcross = 1;
    if (tiled) {
        uint32_t tw = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &unitRows) || !tw
            || !unitRows)
            throw Error(Invalid);
        unitsAcross = static_cast<uint32_t>((uint64_t{width} + tw - 1) / tw);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unitRows);
        unitRows = std::clamp<uint32_t>(unitRows, 1, height);
    }
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const uint64_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t unit = 0;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t top = 0; top < height; top += std::min(unitRows, height - top)) {
            const uint32_t rows = std::min(unitRows, height - top);
            const uint64_t needed = tiled ? TIFFVTileSize64(tif, rows) : TIFFVStripSize64(tif, rows);
            for (uint32_t across = 0; across < unitsAcross; ++across, ++unit) {
                if (unit >= count)
                    throw Error(Invalid);
                const auto index = static_cast<uint32_t>(unit);
                const uint64_t offset = TIFFGetStrileOffset(tif, index);
                const uint64_t held =
                    offset < fileSize ? std::min(TIFFGetStrileByteCount(tif, index), fileSize - offset) : 0;
                if (mostDecodedBytes(held, compression) < needed)
                    throw Error(Invalid);
            }
        }
}

// libtiff's RGBA conversion premultiplies unassociated alpha on the way out. Told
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

// libtiff's RGBA reader converts CMYK at 8 bits only; 16-bit CMYK, as print
// work often comes, is converted here the same way after narrowing.
bool isCmyk16(TIFF *tif)
{
    uint16_t photometric = 0, bits = 0, samples = 1, inks = INKSET_CMYK, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    return photometric == PHOTOMETRIC_SEPARATED && bits == 16 && samples >= 4 && inks == INKSET_CMYK
           && planar == PLANARCONFIG_CONTIG;
}

inline unsigned narrow16(uint16_t v) { return (v + 128u) / 257u; }

// One row of 16-bit C, M, Y, K (and extra samples, ignored like the 8-bit path does).
void cmykRowToRgb(const uint16_t *src, unsigned samples, uint32_t count, uint8_t *dst)
{
    for (uint32_t x = 0; x < count; ++x, src += samples, dst += 3) {
        const unsigned k = 255 - narrow16(src[3]);
        dst[0] = static_cast<uint8_t>((k * (255 - narrow16(src[0])) + 127) / 255);
        dst[1] = static_cast<uint8_t>((k * (255 - narrow16(src[1])) + 127) / 255);
        dst[2] = static_cast<uint8_t>((k * (255 - narrow16(src[2])) + 127) / 255);
    }
}

// Drawn as stored, like every TIFF frame: the Orientation tag is not applied.
void decodeCmyk16(TIFF *tif, Image &picture)
{
    const int w = picture.width(), h = picture.height();
    uint16_t samples = 4;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const auto width = static_cast<uint32_t>(w), height = static_cast<uint32_t>(h);

    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || !tw || !th)
            throw Error(Invalid);
        // Only the rows of a tile that reach into the picture.
        const uint32_t bandRows = std::min(th, height);
        const uint64_t work = TIFFVTileSize64(tif, bandRows);
        if (work > static_cast<uint64_t>(MaxLibtiffAllocation))
            throw OutOfResources();
        if (uint64_t{tw} * bandRows * samples * 2 > work)
            throw Error(Invalid);
        MemoryBlock block(work);
        const auto *buffer = reinterpret_cast<const uint16_t *>(block.data());
        for (uint32_t ty = 0; ty < height; ty += th) {
            const uint32_t rows = std::min(th, height - ty);
            for (uint32_t tx = 0; tx < width; tx += tw) {
                if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), block.data(),
                                        static_cast<tmsize_t>(TIFFVTileSize64(tif, rows)))
                    < 0)
                    throw Error(Invalid);
                const uint32_t cols = std::min(tw, width - tx);
                for (uint32_t y = ty; y < ty + rows; ++y)
                    cmykRowToRgb(buffer + static_cast<size_t>(y - ty) * tw * samples, samples, cols,
                                 picture.row(static_cast<int>(y)) + 3 * static_cast<size_t>(tx));
            }
        }
    } else {
        const uint64_t scanline = TIFFScanlineSize64(tif);
        if (uint64_t{width} * samples * 2 > scanline || scanline > static_cast<uint64_t>(MaxLibtiffAllocation))
            throw Error(Invalid);
        std::vector<uint16_t> line(static_cast<size_t>((scanline + 1) / 2));
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                throw Error(Invalid);
            cmykRowToRgb(line.data(), samples, width, picture.row(static_cast<int>(y)));
        }
    }
}

// CIE L*a*b* samples are relative to D50 (the ICC connection space, as
// Adobe's TIFF notes have it). libtiff's own conversion feeds D50 XYZ to a
// D65 matrix with a plain 2.4 power, which leaves white yellow; here XYZ is
// adapted to D65 (Bradford) and encoded with the sRGB curve.
class LabToSrgb {
public:
    LabToSrgb()
    {
        for (size_t i = 0; i < encode_.size(); ++i) {
            const double v = static_cast<double>(i) / static_cast<double>(encode_.size() - 1);
            const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            encode_[i] = static_cast<uint8_t>(std::lround(255 * e));
        }
    }
    uint32_t pack(double L, double a, double b) const
    {
        const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
        const double X = 0.96422 * inverse(fx), Y = inverse(fy), Z = 0.82521 * inverse(fz);
        // XYZ (D50) to linear sRGB, Bradford-adapted to D65.
        const double r = 3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z;
        const double g = -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z;
        const double bl = 0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z;
        return static_cast<uint32_t>(level(r)) | static_cast<uint32_t>(level(g)) << 8
               | static_cast<uint32_t>(level(bl)) << 16 | 0xFF000000u;
    }

private:
    static double inverse(double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); }
    uint8_t level(double linear) const
    {
        const double c = std::clamp(linear, 0.0, 1.0);
        return encode_[static_cast<size_t>(std::lround(c * static_cast<double>(encode_.size() - 1)))];
    }
    std::array<uint8_t, 16385> encode_{};
};

const LabToSrgb &labToSrgb()
{
    static const LabToSrgb table;
    return table;
}

// In place of libtiff's L*a*b* routines, with their arguments (8-bit: L 0..255
// for 0..100, a and b signed bytes; 16-bit: L 0..65535, a and b in 1/256).
void putLab8(TIFFRGBAImage *, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
             int32_t toskew, unsigned char *pp)
{
    const LabToSrgb &lab = labToSrgb();
    for (; h > 0; --h, cp += toskew, pp += 3 * static_cast<ptrdiff_t>(fromskew))
        for (uint32_t x = 0; x < w; ++x, pp += 3)
            *cp++ = lab.pack(pp[0] * 100.0 / 255, static_cast<int8_t>(pp[1]), static_cast<int8_t>(pp[2]));
}

void putLab16(TIFFRGBAImage *, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
              int32_t toskew, unsigned char *pp)
{
    const LabToSrgb &lab = labToSrgb();
    for (; h > 0; --h, cp += toskew, pp += 6 * static_cast<ptrdiff_t>(fromskew))
        for (uint32_t x = 0; x < w; ++x, pp += 6) {
            uint16_t L = 0;
            int16_t a = 0, b = 0;
            std::memcpy(&L, pp, 2);
            std::memcpy(&a, pp + 2, 2);
            std::memcpy(&b, pp + 4, 2);
            *cp++ = lab.pack(L * 100.0 / 65535, a / 256.0, b / 256.0);
        }
}

inline uint8_t unpremultiply(unsigned c, unsigned a)
{
    const unsigned v = (c * 255 + a / 2) / a;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// One pixel as straight RGBA.
inline void storeStraight(uint8_t *dst, unsigned r, unsigned g, unsigned b, unsigned a, bool associated)
{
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

// libtiff's 32-bit ABGR words of `count` pixels as our RGB or straight RGBA.
void convertRow(const uint32_t *src, int count, bool alpha, bool associated, uint8_t *dst)
{
    if (alpha) {
        for (int x = 0; x < count; ++x, dst += 4) {
            const uint32_t v = src[x];
            storeStraight(dst, TIFFGetR(v), TIFFGetG(v), TIFFGetB(v), TIFFGetA(v), associated);
        }
    } else {
        for (int x = 0; x < count; ++x, dst += 3) {
            const uint32_t v = src[x];
            dst[0] = static_cast<uint8_t>(TIFFGetR(v));
            dst[1] = static_cast<uint8_t>(TIFFGetG(v));
            dst[2] = static_cast<uint8_t>(TIFFGetB(v));
        }
    }
}

// One row of 8-bit samples, `step` to a pixel with red, green, blue (and
// alpha) first, as convertRow gives libtiff's words of them.
void convertSamples(const uint8_t *src, unsigned step, int count, bool alpha, bool associated, uint8_t *dst)
{
    const unsigned channels = alpha ? 4 : 3;
    if (step == channels && !(alpha && associated)) {
        std::memcpy(dst, src, static_cast<size_t>(count) * channels);
        return;
    }
    for (int x = 0; x < count; ++x, src += step, dst += channels) {
        if (alpha)
            storeStraight(dst, src[0], src[1], src[2], src[3], associated);
        else
            std::memcpy(dst, src, 3);
    }
}

// Contiguous 8-bit RGB strips, with or without alpha, whose samples libtiff's
// conversion would hand over unchanged (alpha is marked associated by
// passAlphaThrough): their rows are copied without its 32-bit words in
// between.
bool plainRgbStrips(TIFF *tif, const TIFFRGBAImage &img)
{
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, subHorizontal = 0, subVertical = 0;
    if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subHorizontal, &subVertical);
    const bool alphaKnown = img.alpha == 0 || (img.alpha == EXTRASAMPLE_ASSOCALPHA && img.samplesperpixel >= 4);
    return photometric == PHOTOMETRIC_RGB && img.photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG
           && img.isContig && img.bitspersample == 8 && img.samplesperpixel >= 3 && alphaKnown && subVertical != 0
           && TIFFScanlineSize64(tif) >= uint64_t{img.width} * img.samplesperpixel;
}

// How rows come out of the file. Every layout hands them over top row
// first, as stored, whatever the Orientation tag says: the picture's size is
// the size stored in the file, and the system's codecs give the frame so.
//  - Strips: a strip at a time. Contiguous strips up to WholeStripBytes, and
//    separate planes or YCbCr subsampled vertically, whose rows only come a
//    strip at a time.
//  - Rows: larger contiguous strips, a row at a time (libtiff decodes a
//    strip by rows as asked), so a strip of any size takes one row of memory.
//  - Tiles: a row of tiles at a time.
// The pixels go through libtiff's own conversion routines (its RGBA reader's),
// which the reads here only feed.
enum class Layout { Rows, Strips, Tiles };

// Strips up to this size, decoded and in libtiff's 32-bit words, are decoded
// whole: libtiff then inflates Deflate strips with libdeflate, about twice as
// fast as zlib row by row.
constexpr uint64_t WholeStripBytes = uint64_t{4} << 20;

// libtiff's 32-bit words are made for this many bytes of rows at a time.
constexpr uint64_t BandWordBytes = uint64_t{1} << 20;

class TiffDecoder final : public PictureDecoder {
public:
    explicit TiffDecoder(const ByteSource &source)
        : stream_{&source, 0}, handle_(openTiff(stream_, libtiffAllocationCap()))
    {
        refusedAsOutOfMemory([&] { readHeader(source); });
    }
    ~TiffDecoder() override
    {
        if (began_)
            TIFFRGBAImageEnd(&img_);
    }

    bool streams() const override { return began_; }

    void readRow(uint8_t *row) override
    {
        refusedAsOutOfMemory([&] { decodeRow(row); });
    }

    void decodeAll(Image &picture) override
    {
        refusedAsOutOfMemory([&] {
            if (cmyk16_)
                decodeCmyk16(handle_.get(), picture);
            else
                PictureDecoder::decodeAll(picture);
        });
    }

private:
    // A step whose failure is "Out of system resources" when libtiff was refused memory during it.
    template <typename Step>
    void refusedAsOutOfMemory(Step step)
    {
        try {
            step();
        } catch (const OutOfResources &) {
            throw;
        } catch (const Error &) {
            if (stream_.memoryRefused)
                throw OutOfResources();
            throw;
        }
    }

    void readHeader(const ByteSource &source)
    {
        TIFF *tif = handle_.get();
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
        if (dataBelowClaim(tif, source.size(), width, height, compression))
            throw Error(Invalid);
        checkUnitsHoldTheirRows(tif, source.size(), width, height, compression);
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif, message))
            throw Error(Invalid);
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        associated_ = passAlphaThrough(tif);
        if (!TIFFRGBAImageBegin(&img_, tif, 1, message)) {
            if (!isCmyk16(tif))
                throw Error(Invalid);
            cmyk16_ = true;
            return;
        }
        began_ = true;
        channels_ = img_.alpha != 0 ? 4 : 3;
        if (img_.photometric == PHOTOMETRIC_CIELAB && img_.isContig)
            img_.put.contig = img_.bitspersample == 16 ? putLab16 : putLab8;
        uint16_t subHorizontal = 1, subVertical = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subHorizontal, &subVertical);
        if (TIFFIsTiled(tif))
            layout_ = Layout::Tiles;
        else if (!img_.isContig || (img_.photometric == PHOTOMETRIC_YCBCR && subVertical != 1))
            layout_ = Layout::Strips;
        else
            layout_ = TIFFStripSize64(tif) <= WholeStripBytes && uint64_t{stripRows()} * width * 4 <= WholeStripBytes
                          ? Layout::Strips
                          : Layout::Rows;
        // libtiff's strip loop refuses a vertical subsampling of 0 whatever the colours.
        if (subVertical == 0 && layout_ != Layout::Tiles)
            throw Error(Invalid);
        plainRgb_ = layout_ != Layout::Tiles && img_.isContig && plainRgbStrips(tif, img_);
    }

    void decodeRow(uint8_t *row)
    {
        TIFF *tif = handle_.get();
        if (next_ == 0)
            prepare();
        const bool alpha = channels_ == 4;
        if (layout_ == Layout::Rows) {
            if (TIFFReadScanline(tif, unit(0), static_cast<uint32_t>(next_), 0) < 0)
                throw Error(Invalid);
            if (plainRgb_) {
                convertSamples(unit(0), img_.samplesperpixel, width_, alpha, associated_, row);
            } else {
                img_.put.contig(&img_, band(), 0, static_cast<uint32_t>(next_), static_cast<uint32_t>(width_), 1, 0, 0,
                                unit(0));
                convertRow(band(), width_, alpha, associated_, row);
            }
            ++next_;
            return;
        }
        if (next_ >= bandEnd_)
            fillBand();
        if (plainRgb_) {
            convertSamples(unit(0) + static_cast<size_t>(next_ - bandStart_) * scanline_, img_.samplesperpixel, width_,
                           alpha, associated_, row);
            ++next_;
            return;
        }
        convertRow(band() + static_cast<size_t>(next_ - bandStart_) * static_cast<size_t>(width_), width_, alpha,
                   associated_, row);
        ++next_;
    }

    uint32_t stripRows() const
    {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(handle_.get(), TIFFTAG_ROWSPERSTRIP, &rows);
        return std::clamp<uint32_t>(rows, 1, static_cast<uint32_t>(height_));
    }

    // The planes read apart: one for grey and palette, three for colour, and alpha.
    unsigned colourPlanes() const
    {
        const bool grey = img_.photometric == PHOTOMETRIC_MINISWHITE || img_.photometric == PHOTOMETRIC_MINISBLACK
                          || img_.photometric == PHOTOMETRIC_PALETTE;
        return grey ? 1 : 3;
    }

    // Buffers of one unit of the layout, as much of it as reaches into the
    // picture, counted against our limits before anything is decoded. They
    // are not cleared: only the pages a decoder writes are ever touched.
    void prepare()
    {
        TIFF *tif = handle_.get();
        uint64_t unit = 0, bandRows = 1;
        if (layout_ == Layout::Rows) {
            unit = TIFFScanlineSize64(tif);
        } else if (layout_ == Layout::Strips) {
            unit = TIFFVStripSize64(tif, stripRows());
            // Words for a few rows at a time, whole blocks of subsampled rows.
            uint16_t subHorizontal = 1, subVertical = 1;
            if (img_.isContig && img_.photometric == PHOTOMETRIC_YCBCR)
                TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subHorizontal, &subVertical);
            const uint64_t fit = std::max<uint64_t>(BandWordBytes / (4 * static_cast<uint64_t>(width_)), 1);
            const uint64_t step = std::max<uint16_t>(subVertical, 1);
            bandRows = std::min<uint64_t>(std::max(fit / step, uint64_t{1}) * step, stripRows());
        } else {
            uint32_t tw = 0, th = 0;
            if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || !tw || !th)
                throw Error(Invalid);
            tileWidth_ = tw;
            bandRows = std::min<uint64_t>(th, static_cast<uint64_t>(height_));
            unit = TIFFVTileSize64(tif, static_cast<uint32_t>(bandRows));
        }
        if (unit == 0)
            throw Error(Invalid);
        const uint64_t planes = img_.isContig ? 1 : colourPlanes() + (img_.alpha != 0 ? 1 : 0);
        // Plain RGB strips are copied from libtiff's samples without words.
        const uint64_t words = plainRgb_ && layout_ == Layout::Strips ? 0 : bandRows * static_cast<uint64_t>(width_);
        if (unit > static_cast<uint64_t>(MaxLibtiffAllocation) / planes
            || words > static_cast<uint64_t>(MaxLibtiffAllocation) / 4)
            throw OutOfResources();
        checkAllocation(unit * planes + words * 4);
        unitBytes_ = static_cast<size_t>(unit);
        scanline_ = static_cast<size_t>(TIFFScanlineSize64(tif));
        bandRows_ = static_cast<uint32_t>(bandRows);
        unit_ = MemoryBlock(unit * planes);
        band_ = MemoryBlock(words * 4);
    }

    uint8_t *unit(unsigned plane) { return unit_.data() + plane * unitBytes_; }
    uint32_t *band() { return reinterpret_cast<uint32_t *>(band_.data()); }

    // The next rows into band_: from the strip in hand, or a new strip or row of tiles.
    void fillBand()
    {
        TIFF *tif = handle_.get();
        const auto first = static_cast<uint32_t>(next_);
        const auto w = static_cast<uint32_t>(width_);
        const unsigned colours = colourPlanes();
        const unsigned reads = img_.isContig ? 1 : colours + (img_.alpha != 0 ? 1 : 0);
        // Where each plane's row `offset` of the unit begins.
        const auto planesAt = [&](uint64_t offset, uint8_t *planes[4]) {
            planes[0] = unit(0) + offset;
            if (!img_.isContig) {
                for (unsigned s = 1; s < 3; ++s)
                    planes[s] = colours == 1 ? planes[0] : unit(s) + offset;
                if (img_.alpha != 0)
                    planes[3] = unit(colours == 1 ? 1 : 3) + offset;
            }
        };
        uint8_t *planes[4] = {nullptr, nullptr, nullptr, nullptr};
        if (layout_ == Layout::Strips) {
            if (next_ >= stripEnd_) {
                const uint32_t rows = std::min(stripRows(), static_cast<uint32_t>(height_) - first);
                const auto bytes = static_cast<tmsize_t>(TIFFVStripSize64(tif, rows));
                for (unsigned s = 0; s < reads; ++s)
                    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, first, static_cast<uint16_t>(s)), unit(s),
                                             bytes)
                        < 0)
                        throw Error(Invalid);
                stripStart_ = next_;
                stripEnd_ = next_ + static_cast<int>(rows);
            }
            if (plainRgb_) { // rows are read from the strip itself
                bandStart_ = stripStart_;
                bandEnd_ = stripEnd_;
                return;
            }
            const uint32_t count = std::min(bandRows_, static_cast<uint32_t>(stripEnd_ - next_));
            planesAt(TIFFVStripSize64(tif, static_cast<uint32_t>(next_ - stripStart_)), planes);
            put(band(), 0, first, w, count, 0, 0, planes);
            bandStart_ = next_;
            bandEnd_ = next_ + static_cast<int>(count);
            return;
        }
        const uint32_t count = std::min(bandRows_, static_cast<uint32_t>(height_) - first);
        // Only the rows of a tile that reach into the picture are decoded.
        const auto bytes = static_cast<tmsize_t>(TIFFVTileSize64(tif, count));
        planesAt(0, planes);
        for (uint32_t x = 0; x < w; x += tileWidth_) {
            for (unsigned s = 0; s < reads; ++s)
                if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, first, 0, static_cast<uint16_t>(s)), unit(s),
                                        bytes)
                    < 0)
                    throw Error(Invalid);
            // The rightmost tile may reach past the picture.
            const uint32_t cols = std::min(tileWidth_, w - x);
            put(band() + x, x, first, cols, count, static_cast<int32_t>(tileWidth_ - cols),
                static_cast<int32_t>(w - cols), planes);
        }
        bandStart_ = next_;
        bandEnd_ = next_ + static_cast<int>(count);
    }

    void put(uint32_t *to, uint32_t x, uint32_t y, uint32_t w, uint32_t h, int32_t fromskew, int32_t toskew,
             uint8_t *const planes[4])
    {
        if (img_.isContig)
            img_.put.contig(&img_, to, x, y, w, h, fromskew, toskew, planes[0]);
        else
            img_.put.separate(&img_, to, x, y, w, h, fromskew, toskew, planes[0], planes[1], planes[2], planes[3]);
    }

    Stream stream_;
    TiffHandle handle_;
    TIFFRGBAImage img_{};
    bool began_ = false;
    bool cmyk16_ = false;
    bool associated_ = false;
    bool plainRgb_ = false;
    Layout layout_ = Layout::Rows;
    uint32_t tileWidth_ = 0;
    int next_ = 0;
    int bandStart_ = 0, bandEnd_ = 0;
    size_t unitBytes_ = 0;
    size_t scanline_ = 0;
    int stripStart_ = 0, stripEnd_ = 0;
    uint32_t bandRows_ = 1;
    MemoryBlock unit_; // one row, strip or tile as libtiff decodes it, plane after plane
    MemoryBlock band_; // libtiff's words of the rows in hand
};

// A malformed file named .tif reads "Invalid image" whatever it claims to be;
// running out of memory stays that.
template <typename Step>
auto asInvalid(Step step)
{
    try {
        return step();
    } catch (const OutOfResources &) {
        throw;
    } catch (const Error &) {
        throw Error(Invalid);
    }
}

// Another format's decoder behind a .tif name.
class OtherDecoder final : public PictureDecoder {
public:
    explicit OtherDecoder(std::unique_ptr<PictureDecoder> inner) : inner_(std::move(inner))
    {
        width_ = inner_->width();
        height_ = inner_->height();
        channels_ = inner_->channels();
    }
    bool streams() const override { return inner_->streams(); }
    void readRow(uint8_t *row) override
    {
        asInvalid([&] { inner_->readRow(row); });
    }
    void finish() override
    {
        asInvalid([&] { inner_->finish(); });
    }
    void decodeAll(Image &image) override
    {
        asInvalid([&] { inner_->decodeAll(image); });
    }

private:
    std::unique_ptr<PictureDecoder> inner_;
};

} // namespace

std::unique_ptr<PictureDecoder> openTiff(const ByteSource &source)
{
    // The formats decoded row by row load from a TIFF name too.
    const PictureFormat *content = recogniseContent(source);
    if (!content || !content->open)
        throw Error(Invalid);
    if (content->pictureClass == PictureClass::TWICImage)
        return std::make_unique<TiffDecoder>(source);
    return std::make_unique<OtherDecoder>(asInvalid([&] { return content->open(source); }));
}

} // namespace imaging
