// Windows icon files, read by our own code. The largest image is taken and
// decoded completely at load, so a damaged icon fails the import instead of
// failing every later drawing.
#include "buffer.h"
#include "dib.h"
#include "error.h"
#include "readers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

const char *const Invalid = "Icon image is not valid";

constexpr size_t DirectoryHeaderSize = 6;
constexpr size_t EntrySize = 16;
constexpr uint16_t IconType = 1;
constexpr size_t PngHeadSize = 8 + 8 + 13; // signature, chunk length and type, IHDR data
constexpr size_t DibHeadSize = 124 + 12;   // largest info header and its masks

struct Entry {
    uint32_t size = 0;
    uint32_t offset = 0;
    bool png = false;
    int width = 0, height = 0; // as the payload gives them
    int bitsPerPixel = 0;
};

std::vector<uint8_t> readRange(const ByteSource &source, uint64_t offset, size_t len)
{
    std::vector<uint8_t> bytes(len);
    if (source.readAt(offset, bytes.data(), len) != len)
        throw Error(Invalid);
    return bytes;
}

uint32_t bigEndian32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Width, height and bits per pixel from a PNG payload's IHDR chunk.
void readPngHead(const std::vector<uint8_t> &head, Entry &e)
{
    if (head.size() < PngHeadSize || std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        throw Error(Invalid);
    const uint32_t w = bigEndian32(head.data() + 16), h = bigEndian32(head.data() + 20);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX)
        throw Error(Invalid);
    int samples = 0;
    switch (head[25]) {
    case 0:
    case 3: samples = 1; break;
    case 4: samples = 2; break;
    case 2: samples = 3; break;
    case 6: samples = 4; break;
    default: throw Error(Invalid);
    }
    e.width = static_cast<int>(w);
    e.height = static_cast<int>(h);
    e.bitsPerPixel = head[24] * samples;
}

bool supportedIconBits(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

DibInfo readDibHead(const uint8_t *data, size_t size)
{
    const DibInfo info = parseDibHeader(data, size, Invalid);
    // An icon's bitmap is plain bottom-up rows whose height counts the colour
    // image and the mask below it together.
    if (info.compression != BI_RGB || info.topDown || info.height % 2 != 0 || !supportedIconBits(info.bitCount)
        || info.width == 0 || info.height == 0)
        throw Error(Invalid);
    return info;
}

std::vector<Entry> readDirectory(const ByteSource &source)
{
    const uint64_t fileSize = source.size();
    uint8_t header[DirectoryHeaderSize];
    if (source.readAt(0, header, sizeof header) != sizeof header)
        throw Error(Invalid);
    ByteCursor head(header, sizeof header, Invalid);
    const uint16_t reserved = head.u16();
    const uint16_t type = head.u16();
    const uint16_t count = head.u16();
    if (reserved != 0 || type != IconType || count == 0)
        throw Error(Invalid);

    const size_t directoryEnd = DirectoryHeaderSize + EntrySize * count;
    const std::vector<uint8_t> table = readRange(source, DirectoryHeaderSize, EntrySize * count);
    ByteCursor in(table.data(), table.size(), Invalid);
    std::vector<Entry> entries(count);
    for (Entry &e : entries) {
        // Width, height, colour count, reserved, planes, bit count: often
        // wrong; the image's own header decides, as the system's icon loader has it.
        in.skip(8);
        e.size = in.u32();
        e.offset = in.u32();
        if (e.size == 0 || e.offset < directoryEnd || e.offset >= fileSize || e.size > fileSize - e.offset)
            throw Error(Invalid);

        const std::vector<uint8_t> payload =
            readRange(source, e.offset, std::min<size_t>(e.size, std::max(PngHeadSize, DibHeadSize)));
        e.png = payload.size() >= sizeof PngSignature && std::memcmp(payload.data(), PngSignature, 8) == 0;
        if (e.png) {
            readPngHead(payload, e);
        } else {
            const DibInfo info = readDibHead(payload.data(), payload.size());
            e.width = info.width;
            e.height = info.height / 2;
            e.bitsPerPixel = info.bitCount;
        }
    }
    return entries;
}

// The best picture to place: the most pixels, then the most bits per pixel.
const Entry &chooseEntry(const std::vector<Entry> &entries)
{
    const Entry *best = &entries.front();
    for (const Entry &e : entries) {
        const int64_t pixels = int64_t{e.width} * e.height, bestPixels = int64_t{best->width} * best->height;
        if (pixels > bestPixels || (pixels == bestPixels && e.bitsPerPixel > best->bitsPerPixel))
            best = &e;
    }
    return *best;
}

Image decodeBitmapEntry(const std::vector<uint8_t> &payload, const Entry &e)
{
    const DibInfo info = readDibHead(payload.data(), payload.size());
    const int w = e.width, h = e.height;

    // Colour table, then the colour rows, then the mask rows: all of it must be there.
    const uint64_t colourStride = dibStride(w, info.bitCount), maskStride = dibStride(w, 1);
    if (colourStride > payload.size())
        throw Error(Invalid); // not even one row is there
    const uint64_t colourStart = uint64_t{info.headerSize} + info.paletteBytes();
    const uint64_t maskStart = colourStart + colourStride * static_cast<uint64_t>(h);
    const uint64_t end = maskStart + maskStride * static_cast<uint64_t>(h);
    // A 32-bit image may come without its mask (Pillow writes them so): where
    // its alpha decides, the mask plays no part. Without alpha it is needed.
    const bool maskPresent = end <= payload.size();
    if (!maskPresent && (info.bitCount != 32 || maskStart > payload.size()))
        throw Error(Invalid);

    const uint8_t *table = payload.data() + info.headerSize;
    const DibRows rows(info, readDibPalette(info, table, payload.size() - info.headerSize, Invalid), Invalid);
    Image image(w, h, 4);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        uint8_t *dst = image.row(y);
        rows.convert(payload.data() + colourStart + colourStride * static_cast<uint64_t>(h - 1 - y), dst, 4);
        for (int x = 0; x < w && info.bitCount == 32 && !anyAlpha; ++x)
            anyAlpha = dst[4 * x + 3] != 0;
    }

    // A 32-bit image whose alpha is all zero predates alpha icons: its mask decides.
    if (info.bitCount == 32 && anyAlpha)
        return image;
    if (!maskPresent)
        throw Error(Invalid);
    for (int y = 0; y < h; ++y) {
        const uint8_t *mask = payload.data() + maskStart + maskStride * static_cast<uint64_t>(h - 1 - y);
        uint8_t *dst = image.row(y);
        for (int x = 0; x < w; ++x)
            dst[4 * x + 3] = (mask[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
    }
    return image;
}

// PNG payloads go through the PNG reader; its picture is held as it comes.
std::unique_ptr<Picture> decodePngEntry(const std::vector<uint8_t> &payload, const Entry &e)
{
    std::unique_ptr<Picture> png;
    try {
        png = readPng(MemorySource(payload.data(), payload.size()));
    } catch (const OutOfResources &) {
        throw;
    } catch (const Error &) {
        throw Error(Invalid);
    }
    if (png->width() != e.width || png->height() != e.height)
        throw Error(Invalid);
    return png;
}

} // namespace

std::unique_ptr<Picture> readIco(const ByteSource &source)
{
    const std::vector<Entry> entries = readDirectory(source);
    const Entry &chosen = chooseEntry(entries);
    checkAllocation(chosen.size);
    const std::vector<uint8_t> payload = readRange(source, chosen.offset, chosen.size);
    if (chosen.png)
        return decodePngEntry(payload, chosen);
    return std::make_unique<PixelPicture>(decodeBitmapEntry(payload, chosen));
}

} // namespace imaging
