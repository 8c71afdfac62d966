// Hostile files, each a few bytes built here, loaded (and composed for export)
// in a child process whose address space is capped at 512 MiB, the way a
// small container would run us: each must be refused with its message or
// load as what it really is, never take the memory it claims.
#include "buffer.h"
#include "compose.h"
#include "error.h"
#include "export.h"
#include "formats.h"
#include "readers.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <jpeglib.h>
#include <jerror.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace imaging;
using testing_support::TempDir;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif
#else
constexpr bool AddressSanitizer = false;
#endif

constexpr rlim_t ChildAddressSpace = rlim_t{512} << 20;

// Runs `job` in a child under RLIMIT_AS (AddressSanitizer needs terabytes of
// address space, so its build runs the child without the cap) and returns
// what the job returned, or how the child died.
std::string inLimitedChild(const std::function<std::string()> &job, rlim_t addressSpace = ChildAddressSpace)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!AddressSanitizer) {
            const rlimit rl{addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &rl);
        }
        std::string result;
        try {
            result = job();
        } catch (const std::exception &e) {
            result = e.what();
        }
        [[maybe_unused]] const ssize_t n = write(fds[1], result.data(), result.size());
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return out;
}

using Bytes = std::vector<uint8_t>;

void put32(Bytes &out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

void pngChunk(Bytes &out, const char *type, const Bytes &data, bool goodCrc = true)
{
    put32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    put32(out, static_cast<uint32_t>(goodCrc ? crc : ~crc));
}

Bytes zlibOf(const Bytes &raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(size);
    compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(size);
    return z;
}

// A PNG signature and header (8-bit RGBA).
Bytes pngHead(uint32_t width, uint32_t height)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    return out;
}

// A 1x1 opaque red PNG; `afterRows` goes between its data chunk and IEND.
Bytes onePixelPng(const std::function<void(Bytes &)> &afterRows = {})
{
    Bytes out = pngHead(1, 1);
    pngChunk(out, "IDAT", zlibOf({0, 255, 0, 0, 255}));
    if (afterRows)
        afterRows(out);
    pngChunk(out, "IEND", {});
    return out;
}

// A header claiming width x height, and far too little data for it.
Bytes pngClaim(uint32_t width, uint32_t height)
{
    Bytes out = pngHead(width, height);
    pngChunk(out, "IDAT", zlibOf(Bytes(64, 0)));
    pngChunk(out, "IEND", {});
    return out;
}

// A JPEG from libjpeg of width x height pixels, each given by `sample(x, y)`
// (the same value in every channel).
Bytes jpegOf(bool arithmetic, bool progressive, int width, int height, const std::function<uint8_t(int, int)> &sample)
{
    return testing_support::encodeJpeg(
        width, height, JCS_RGB, 3,
        [=](jpeg_compress_struct &cinfo) {
            cinfo.arith_code = arithmetic ? TRUE : FALSE;
            if (progressive)
                jpeg_simple_progression(&cinfo);
        },
        [&](int y, uint8_t *row) {
            for (int x = 0; x < width; ++x)
                std::fill_n(row + 3 * x, 3, sample(x, y));
        });
}

// A 16 x 16 JPEG from libjpeg (flat, or noise that leaves data in every scan),
// whose frame header then claims width x height.
Bytes jpegClaim(bool arithmetic, bool progressive, uint16_t width, uint16_t height, bool noise = false)
{
    Bytes out = jpegOf(arithmetic, progressive, 16, 16, [noise](int x, int y) {
        return static_cast<uint8_t>(noise ? (x * 7919 + y * 104729) * 2654435761u >> 24 : 128);
    });
    for (size_t i = 2; i + 9 < out.size(); ++i)
        if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC2 || out[i + 1] == 0xC9 || out[i + 1] == 0xCA)) {
            out[i + 5] = static_cast<uint8_t>(height >> 8);
            out[i + 6] = static_cast<uint8_t>(height);
            out[i + 7] = static_cast<uint8_t>(width >> 8);
            out[i + 8] = static_cast<uint8_t>(width);
            return out;
        }
    ADD_FAILURE() << "no frame header";
    return out;
}

// A progressive JPEG whose scan number `repeated` (from 0; the last when
// negative) comes `extra` more times right after itself.
Bytes withRepeatedScan(const Bytes &good, int extra, int repeated = -1)
{
    std::vector<size_t> scans;
    for (size_t i = 2; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA)
            scans.push_back(i);
    const size_t index = repeated < 0 ? scans.size() - 1 : static_cast<size_t>(repeated);
    const auto from = static_cast<long>(scans.at(index));
    const long to = index + 1 < scans.size() ? static_cast<long>(scans[index + 1]) : static_cast<long>(good.size()) - 2;
    Bytes out(good.begin(), good.begin() + to);
    for (int i = 0; i < extra; ++i)
        out.insert(out.end(), good.begin() + from, good.begin() + to);
    out.insert(out.end(), good.begin() + to, good.end());
    return out;
}

// A progressive 16 x 16 JPEG whose last scan is repeated `times` times.
Bytes jpegRepeatedScans(int times) { return withRepeatedScan(jpegClaim(false, true, 16, 16), times); }

// A flat grey progressive JPEG of side x side whose scan number `repeated`
// (the last when negative), a pass over every block in a few bytes of empty
// runs, comes `extra` more times right after itself.
Bytes jpegManyScans(int side, int extra, int repeated = -1)
{
    const Bytes good = testing_support::encodeJpeg(
        side, side, JCS_GRAYSCALE, 1, [](jpeg_compress_struct &cinfo) { jpeg_simple_progression(&cinfo); },
        [side](int, uint8_t *row) { std::fill_n(row, side, uint8_t{128}); });
    return withRepeatedScan(good, extra, repeated);
}

// An icon whose one image is the given PNG.
Bytes icoWithPng(const Bytes &png)
{
    Bytes out = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
    for (uint32_t v : {static_cast<uint32_t>(png.size()), 22u})
        for (int s = 0; s < 32; s += 8)
            out.push_back(static_cast<uint8_t>(v >> s));
    out.insert(out.end(), png.begin(), png.end());
    return out;
}

// An enhanced metafile of 120 bytes whose frame claims about 5000000 x 10 pixels.
Bytes emfClaim()
{
    testing_support::Bytes b;
    b.u32(1).u32(108);                        // EMR_HEADER
    b.i32(0).i32(0).i32(1).i32(1);            // bounds
    b.i32(0).i32(0).i32(132291666).i32(2646); // frame, 0.01 mm
    b.u32(0x464D4520).u32(0x10000).u32(128).u32(2).u16(1).u16(0);
    b.u32(0).u32(0).u32(0);                  // description, palette
    b.i32(1920).i32(1080).i32(508).i32(286); // device pixels, millimetres
    b.pad(20);
    b.u32(14).u32(20).u32(0).u32(16).u32(20); // EMR_EOF
    return b.v;
}

// An 8-bit RGB (or grey, with one sample) TIFF of one strip, `strip` coded
// with `compression`, whose header claims width x height.
Bytes tiffClaim(uint16_t compression, uint32_t width, uint32_t height, const Bytes &strip, uint16_t samples = 3)
{
    constexpr uint32_t Entries = 9, BitsAt = 8 + 2 + Entries * 12 + 4, StripAt = BitsAt + 6;
    testing_support::Bytes b;
    b.text("II").u16(42).u32(8).u16(Entries);
    auto entry = [&b](uint16_t tag, uint16_t type, uint32_t value, uint32_t count = 1) {
        b.u16(tag).u16(type).u32(count).u32(value);
    };
    constexpr uint16_t Short = 3, Long = 4;
    entry(256, Long, width);
    entry(257, Long, height);
    entry(258, Short, BitsAt, 3);
    entry(259, Short, compression);
    entry(262, Short, samples == 3 ? 2 : 1); // RGB or grey
    entry(273, Long, StripAt);
    entry(277, Short, samples);
    entry(278, Long, height);
    entry(279, Long, static_cast<uint32_t>(strip.size()));
    b.u32(0).u16(8).u16(8).u16(8).raw(strip);
    return b.v;
}

struct Bomb {
    const char *name;
    PictureClass cls;
    std::function<Bytes()> build;
    std::string expected;         // the message, or "loaded WxH"
    bool onlyUnderTheCap = false; // the outcome depends on the 512 MiB cap
};

std::string loadAndExport(PictureClass cls, const Bytes &bytes)
{
    const MemorySource source(bytes.data(), bytes.size());
    PictureHolder holder;
    holder.assign(readPicture(cls, source));
    const std::string size = std::to_string(holder.width()) + "x" + std::to_string(holder.height());
    EncodedFile jpeg;
    exportComposition(HeldPicture{holder}, rgbColor(255, 0, 255), ToMemory{jpeg});
    return "loaded " + size;
}

// Exported as the command line does, rows streamed from the decoder when
// the file allows.
std::string exportStreamed(PictureClass cls, const Bytes &bytes)
{
    const MemorySource source(bytes.data(), bytes.size());
    EncodedFile jpeg;
    const bool streamed = exportComposition(PictureBytes{cls, source}, rgbColor(255, 0, 255), ToMemory{jpeg});
    return streamed ? "streamed" : "held";
}

// A 1-bit LZW TIFF of width x height in one strip, written by libtiff: blank
// but for a diagonal line.
Bytes oneStripBilevelTiff(uint32_t width, uint32_t height)
{
    const TempDir dir;
    const std::string path = dir.file("strip.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    Bytes row((width + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        row[(y % width) / 8] = static_cast<uint8_t>(0x80 >> (y % 8));
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return testing_support::readBytes(path);
}

const std::string OutOfMemory = "Out of system resources";
const std::string PngDataDamaged = "This \"Portable Network Graphics\" image is not valid because its image data is "
                                   "damaged. This file may be corrupted, try obtaining it again";
const std::string JpegEnd = "JPEG error #" + std::to_string(JERR_INPUT_EOF);

} // namespace

TEST(Bombs, RefusedOrLoadedAsWhatTheyAreWithin512MiB)
{
    const Bomb bombs[] = {
        // Sizes their data cannot hold (zlib codes at most 1032 bytes in one):
        // the data's message, whatever the memory.
        {"png 2147483647x1", PictureClass::TPngImage, [] { return pngClaim(2147483647, 1); }, PngDataDamaged},
        {"png 1x2147483647", PictureClass::TPngImage, [] { return pngClaim(1, 2147483647); }, PngDataDamaged},
        {"png 20000x20000", PictureClass::TPngImage, [] { return pngClaim(20000, 20000); }, PngDataDamaged},
        {"icon holding png 2147483647x1", PictureClass::TIcon, [] { return icoWithPng(pngClaim(2147483647, 1)); },
         "Icon image is not valid"},
        // With the 1.5 MB its 1.6 GB of rows need at the least (they need not
        // inflate: the memory is checked first).
        {"png 20000x20000 with its data", PictureClass::TPngImage,
         [] {
             Bytes out = pngHead(20000, 20000);
             pngChunk(out, "IDAT", Bytes(size_t{20000} * 20000 * 4 / 1032, 0));
             pngChunk(out, "IEND", {});
             return out;
         },
         OutOfMemory, true},
        // Surplus image data after the last row is passed over unread: its
        // damaged CRCs and content do not matter.
        {"png 1x1, then damaged surplus data chunks", PictureClass::TPngImage,
         [] {
             return onePixelPng([](Bytes &out) {
                 for (int i = 0; i < 1000; ++i)
                     pngChunk(out, "IDAT", Bytes(1000, static_cast<uint8_t>(i)), false);
             });
         },
         "loaded 1x1"},
        {"png 1x1, then 200000 empty data chunks", PictureClass::TPngImage,
         [] {
             return onePixelPng([](Bytes &out) {
                 for (int i = 0; i < 200000; ++i)
                     pngChunk(out, "IDAT", {});
             });
         },
         "loaded 1x1"},
        {"arithmetic jpeg claiming 20000x20000", PictureClass::TJPEGImage,
         [] { return jpegClaim(true, false, 20000, 20000); }, JpegEnd},
        {"progressive arithmetic jpeg claiming 60000x60000", PictureClass::TJPEGImage,
         [] { return jpegClaim(true, true, 60000, 60000); }, JpegEnd},
        // Data enough for the claim's blocks, but it ends in the first rows: the
        // decoder would invent the rest from zeros (and hold its coefficients).
        {"arithmetic jpeg with data claiming 5000x5000", PictureClass::TJPEGImage,
         [] { return jpegClaim(true, false, 5000, 5000, true); }, JpegEnd},
        {"progressive arithmetic jpeg with data claiming 5000x5000", PictureClass::TJPEGImage,
         [] { return jpegClaim(true, true, 5000, 5000, true); }, JpegEnd},
        // A fuzzer's find: 237 bytes of CMYK without coded data; under 16
        // megapixels, so it is decoded as the grey picture it claims.
        {"cmyk jpeg claiming 65297x237 without data", PictureClass::TJPEGImage,
         [] { return testing_support::readBytes(ZANQUIL_TEST_DATA "/fuzz/jpeg/rss_15mpx_claim_no_data.jpg"); },
         "loaded 65297x237"},
        {"progressive jpeg claiming 30000x30000", PictureClass::TJPEGImage,
         [] { return jpegClaim(false, true, 30000, 30000); }, JpegEnd},
        {"jpeg with 5000 scans", PictureClass::TJPEGImage, [] { return jpegRepeatedScans(5000); },
         "JPEG error #" + std::to_string(JERR_BAD_PROGRESSION)},
        // 33 KB asking for 1024 more refinements of every coefficient of its
        // 65536 blocks: beyond two steps per coefficient and 2^26 more.
        {"progressive jpeg of 2048x2048 with 1030 scans", PictureClass::TJPEGImage,
         [] { return jpegManyScans(2048, 1024); }, OutOfMemory},
        // The same with its first AC scan (no refinement, 4 steps a block) 1024 more times.
        {"progressive jpeg of 2048x2048 repeating its first ac scan", PictureClass::TJPEGImage,
         [] { return jpegManyScans(2048, 1024, 1); }, OutOfMemory},
        {"jpeg claiming 65500x65500", PictureClass::TJPEGImage, [] { return jpegClaim(false, false, 65500, 65500); },
         JpegEnd},
        {"metafile of 120 bytes claiming 5000000x10", PictureClass::TMetafile, emfClaim, "JPEG error #41"},
        // A fuzzer's find: a JPEG strip of 106 bytes in a picture claiming 70 megapixels.
        {"tiff jpeg strip claiming 4104x17158", PictureClass::TWICImage,
         [] { return testing_support::readBytes(ZANQUIL_TEST_DATA "/fuzz/tiff/jpeg_strip_claiming_70mpx.tif"); },
         "Invalid image"},
        // Another: 226 bytes of CCITT G4 claiming 65535x65286 (4 gigapixels).
        {"tiff g4 claiming 65535x65286", PictureClass::TWICImage,
         [] { return testing_support::readBytes(ZANQUIL_TEST_DATA "/fuzz/tiff/g4_claiming_4gpx.tif"); },
         "Invalid image"},
        {"deflate tiff claiming 20000x20000", PictureClass::TWICImage,
         [] { return tiffClaim(8, 20000, 20000, zlibOf(Bytes(1 << 20, 0))); }, "Invalid image"},
        {"lzw tiff claiming 9000x9000", PictureClass::TWICImage,
         [] { return tiffClaim(5, 9000, 9000, Bytes(4000, 0x80)); }, "Invalid image"},
        {"packbits tiff claiming 12000x12000", PictureClass::TWICImage,
         [] { return tiffClaim(32773, 12000, 12000, Bytes(10000, 0x81)); }, "Invalid image"},
        {"uncompressed tiff claiming 20000x20000", PictureClass::TWICImage,
         [] { return tiffClaim(1, 20000, 20000, Bytes(100, 0x80)); }, "Invalid image"},
        // Blank, where zlib comes within a fraction of the bound (1028:1), and still a picture.
        {"blank deflate tiff of 4000x4000", PictureClass::TWICImage,
         [] { return tiffClaim(8, 4000, 4000, zlibOf(Bytes(size_t{4000} * 4000 * 3, 0))); }, "loaded 4000x4000"},
    };
    for (const Bomb &bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        if (AddressSanitizer && bomb.onlyUnderTheCap)
            continue;
        const Bytes bytes = bomb.build();
        EXPECT_LT(bytes.size(), 10'000'000u);
        EXPECT_EQ(inLimitedChild([&] { return loadAndExport(bomb.cls, bytes); }), bomb.expected);
    }
}

TEST(Bombs, ALargeTiffStripIsReadInPiecesWithin512MiB)
{
    // One strip is decoded a row at a time, as the command line streams it:
    // read whole (with its 32-bit words and the picture) this one took
    // 7 bytes a pixel and was refused, as libtiff's lzw-single-strip.tiff
    // (7795x3122) took 170 MiB.
    if (AddressSanitizer)
        GTEST_SKIP() << "needs the address-space cap";
    const Bytes bilevel = oneStripBilevelTiff(10000, 8000);
    ASSERT_FALSE(bilevel.empty());
    EXPECT_EQ(inLimitedChild([&] { return exportStreamed(PictureClass::TWICImage, bilevel); }), "streamed");
    // Random LZW data claiming a 16000x16000 grey picture: it fails where its
    // data does, not after 1 GB of words is set aside.
    std::mt19937 random(7);
    Bytes noise(64000);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(random());
    EXPECT_EQ(
        inLimitedChild([&] { return exportStreamed(PictureClass::TWICImage, tiffClaim(5, 16000, 16000, noise, 1)); }),
        "Invalid image");
}

// A one-page LZW TIFF of `samples` 8-bit samples, whose strips (one a plane,
// `planes` of them) or one tile of `tile` x `tile` hold `units`.
Bytes lzwTiff(uint32_t width, uint32_t height, uint16_t samples, bool separate, const std::vector<Bytes> &units,
              uint32_t tile = 0)
{
    testing_support::Bytes b;
    b.text("II").u16(42).u32(0);
    std::vector<uint32_t> offsets, counts;
    for (const Bytes &unit : units) {
        offsets.push_back(static_cast<uint32_t>(b.v.size()));
        counts.push_back(static_cast<uint32_t>(unit.size()));
        b.raw(unit);
        if (b.v.size() % 2)
            b.u8(0);
    }
    const auto array = [&](const std::vector<uint32_t> &values) {
        const auto at = static_cast<uint32_t>(b.v.size());
        for (uint32_t v : values)
            b.u32(v);
        return at;
    };
    const uint32_t offsetsAt = array(offsets), countsAt = array(counts);
    const auto bitsAt = static_cast<uint32_t>(b.v.size());
    for (uint16_t s = 0; s < samples; ++s)
        b.u16(8);
    const auto ifd = static_cast<uint32_t>(b.v.size());
    std::memcpy(b.v.data() + 4, &ifd, 4);
    constexpr uint16_t Short = 3, Long = 4;
    std::vector<std::array<uint32_t, 4>> entries = {
        {256, Long, 1, width},
        {257, Long, 1, height},
        {258, Short, samples, samples > 2 ? bitsAt : 8},
        {259, Short, 1, 5},
        {262, Short, 1, samples > 2 ? 2u : 1u},
        {277, Short, 1, samples},
        {284, Short, 1, separate ? 2u : 1u},
    };
    const auto n = static_cast<uint32_t>(units.size());
    if (tile) {
        entries.push_back({322, Long, 1, tile});
        entries.push_back({323, Long, 1, tile});
        entries.push_back({324, Long, n, n == 1 ? offsets[0] : offsetsAt});
        entries.push_back({325, Long, n, n == 1 ? counts[0] : countsAt});
    } else {
        entries.push_back({273, Long, n, n == 1 ? offsets[0] : offsetsAt});
        entries.push_back({278, Long, 1, height});
        entries.push_back({279, Long, n, n == 1 ? counts[0] : countsAt});
    }
    std::sort(entries.begin(), entries.end());
    b.u16(static_cast<unsigned>(entries.size()));
    for (const auto &e : entries) {
        b.u16(e[0]).u16(e[1]).u32(e[2]);
        if (e[1] == Short && e[2] == 1)
            b.u16(e[3]).u16(0);
        else
            b.u32(e[3]);
    }
    b.u32(0);
    return b.v;
}

// `count` zero bytes in LZW at its best ratio: after a clear, codes of 1, 2,
// 3 ... zeros, each entry made by the code before it.
Bytes lzwZeros(uint64_t count)
{
    Bytes out;
    uint32_t acc = 0;
    int held = 0, width = 9, next = 258;
    const auto put = [&](unsigned code) {
        acc = acc << width | code;
        for (held += width; held >= 8; held -= 8)
            out.push_back(static_cast<uint8_t>(acc >> (held - 8)));
        acc &= (1u << held) - 1;
    };
    const auto clear = [&] {
        put(256);
        width = 9;
        next = 258;
    };
    clear();
    uint64_t length = 0;
    while (count > 0) {
        if (length == 0) { // the first code after a clear makes no entry
            put(0);
            --count;
            length = 1;
            continue;
        }
        if (next >= 4093) {
            clear();
            length = 0;
            continue;
        }
        const uint64_t take = std::min(++length, count);
        put(take == 1 ? 0 : 256 + static_cast<unsigned>(take));
        count -= take;
        if (++next + 1 >= (1 << width) && width < 12)
            ++width;
    }
    put(257);
    if (held)
        out.push_back(static_cast<uint8_t>(acc << (8 - held)));
    return out;
}

Bytes noiseBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes noise(size);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(random());
    return noise;
}

TEST(Bombs, TiffBuffersHoldOnlyWhatThePictureNeeds)
{
    // Under the 512 MiB cap: the buffers a strip or tile claims are neither
    // set aside whole nor cleared before the data says what it holds.
    if (AddressSanitizer)
        GTEST_SKIP() << "needs the address-space cap";
    const std::vector<std::pair<const char *, std::function<Bytes()>>> cases = {
        // A 16 x 16 picture in a 1 GiB tile of zeros: only its 16 rows are decoded.
        {"streamed", [] { return lzwTiff(16, 16, 1, false, {lzwZeros(uint64_t{1} << 30)}, 32768); }},
        // 8000 x 8000 in a strip a plane, as much as LZW's ratio lets 47 KB claim:
        // 192 MB of planes, but no 256 MB of words for the whole strip.
        {"Invalid image",
         [] {
             return lzwTiff(8000, 8000, 3, true, {noiseBytes(15700, 1), noiseBytes(15700, 2), noiseBytes(15700, 3)});
         }},
    };
    for (const auto &[expected, build] : cases) {
        SCOPED_TRACE(expected);
        const Bytes bytes = build();
        EXPECT_LT(bytes.size(), 1'000'000u);
        EXPECT_EQ(inLimitedChild([&] { return exportStreamed(PictureClass::TWICImage, bytes); }), expected);
    }
}

TEST(Bombs, ATiffTooTallForJpegIsInvalidWhenItsDataIsShort)
{
    // 1x70000 RGB needs 210000 bytes; LZW gives its k-th code at most k of
    // them, so 4 stored bytes cannot hold it. The file's fault comes before
    // the JPEG height limit, on both roads.
    const Bytes claim = tiffClaim(5, 1, 70000, Bytes(4, 0x80));
    EXPECT_EQ(inLimitedChild([&] { return exportStreamed(PictureClass::TWICImage, claim); }), "Invalid image");
    EXPECT_EQ(inLimitedChild([&] { return loadAndExport(PictureClass::TWICImage, claim); }), "Invalid image");
    // Blank rows as libtiff's LZW writes them, a row a strip, come within a
    // few bytes of that bound, and load.
    const TempDir dir;
    const std::string path = dir.file("blank.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const uint32_t width = 3000, height = 400;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    std::vector<uint8_t> row(size_t{width} * 3, 0);
    for (uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
    const Bytes blank = testing_support::readBytes(path);
    EXPECT_EQ(inLimitedChild([&] { return exportStreamed(PictureClass::TWICImage, blank); }), "streamed");
}

TEST(Bombs, SmallFilesStillLoadBesideTheirBombs)
{
    // The same builders without the claims: valid pictures that load.
    EXPECT_EQ(inLimitedChild([] { return loadAndExport(PictureClass::TJPEGImage, jpegClaim(true, true, 16, 16)); }),
              "loaded 16x16");
    EXPECT_EQ(inLimitedChild([] { return loadAndExport(PictureClass::TJPEGImage, jpegRepeatedScans(1)); }),
              "loaded 16x16");
    EXPECT_EQ(inLimitedChild([] { return loadAndExport(PictureClass::TJPEGImage, jpegManyScans(2048, 12)); }),
              "loaded 2048x2048");
    // Beyond 16 megapixels and flat in its lower half: the first scan's data
    // ends halfway, where the encoder left out the zeros of the flat rows.
    const Bytes large = jpegOf(true, true, 4160, 4160, [](int x, int y) {
        return static_cast<uint8_t>(y < 2080 ? (x ^ y) * 2654435761u >> 24 : 200);
    });
    EXPECT_EQ(inLimitedChild([&] { return loadAndExport(PictureClass::TJPEGImage, large); }), "loaded 4160x4160");
    EXPECT_EQ(inLimitedChild([] { return loadAndExport(PictureClass::TPngImage, onePixelPng()); }), "loaded 1x1");
}

TEST(Bombs, TheDataChunkHoldingTheLastRowsKeepsItsCrcCheck)
{
    Bytes png = pngHead(1, 1);
    pngChunk(png, "IDAT", zlibOf({0, 255, 0, 0, 255}), false);
    pngChunk(png, "IEND", {});
    try {
        readPng(MemorySource(png.data(), png.size()));
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "This \"Portable Network Graphics\" image is not valid because it contains invalid "
                               "pieces of data (crc error). This file may be corrupted, try obtaining it again");
    }
}

TEST(Bombs, CompositionBeyondTheJpegLimitIsRefusedBeforeItIsBuilt)
{
    // Boundaries of the composition: 65500 columns, 65500 rows with the band.
    const std::pair<std::pair<uint32_t, uint32_t>, std::string> cases[] = {
        {{65501, 1}, "JPEG error #41"},
        {{1, 65436}, "JPEG error #41"},
        {{65500, 1}, "loaded 65500x1"},
        {{1, 65435}, "loaded 1x65435"},
    };
    for (const auto &[size, expected] : cases) {
        SCOPED_TRACE(expected);
        // Rows of transparent pixels, compressed: a few kilobytes on disk.
        Bytes raw;
        for (uint32_t y = 0; y < size.second; ++y) {
            raw.push_back(0);
            raw.insert(raw.end(), size_t{size.first} * 4, 0);
        }
        Bytes png = pngHead(size.first, size.second);
        pngChunk(png, "IDAT", zlibOf(raw));
        pngChunk(png, "IEND", {});
        EXPECT_EQ(inLimitedChild([&] { return loadAndExport(PictureClass::TPngImage, png); }), expected);
    }
}

TEST(Bombs, AvailableMemoryHonoursTheProcessLimits)
{
    if (AddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
    const std::string underAs = inLimitedChild([] { return std::to_string(availableMemory() >> 20); });
    EXPECT_LE(std::stoull(underAs), 512u);
    const std::string underData = inLimitedChild(
        [] {
            const rlimit rl{rlim_t{300} << 20, rlim_t{300} << 20};
            setrlimit(RLIMIT_DATA, &rl);
            return std::to_string(availableMemory() >> 20);
        },
        RLIM_INFINITY);
    EXPECT_LE(std::stoull(underData), 300u);
}
