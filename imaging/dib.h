#pragma once

// Device-independent bitmaps as bitmap files, icons and metafile records carry
// them: an info header, a colour table and rows of pixels. Each container finds
// these parts in its own layout; reading them is done here, once.

#include "raster.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// Run-length data past this many bytes is not read.
constexpr uint64_t MaxRleBytes = uint64_t{1} << 31;

// Bytes of one stored row: `width` pixels of `bitCount` bits, padded to 32 bits.
uint64_t dibStride(int width, int bitCount);

struct DibInfo {
    int width = 0;
    int height = 0; // always positive
    bool topDown = false;
    int bitCount = 0;
    uint32_t compression = 0;
    uint32_t headerSize = 0;
    uint32_t paletteEntries = 0; // colours in the table that follows the header
    uint32_t paletteEntrySize = 4;
    uint32_t colorsUsed = 0; // the header's own count, as stored (0 in the core header)
    uint32_t masks[3] = {0, 0, 0};

    bool rle() const { return compression == BI_RLE8 || compression == BI_RLE4; }
    // Bytes from the header's start to its colour table: the masks of a
    // bit-field bitmap follow the 40-byte header.
    uint64_t tableOffset() const;
    uint64_t paletteBytes() const { return uint64_t{paletteEntries} * paletteEntrySize; }
    uint64_t stride() const { return dibStride(width, bitCount); }
    // Bytes of one row's pixels, without the padding.
    uint64_t rowBytes() const;
    // Bytes all rows take (height at least 1); the last row may lack its padding.
    uint64_t pixelBytes() const;
};

// Reads the info header (core, info, v2 to v5 and the OS/2 forms in between)
// with the masks that follow it. Throws `invalidMessage` when malformed or of
// a depth and compression not read.
DibInfo parseDibHeader(const uint8_t *data, size_t size, const char *invalidMessage);

// The colour table at `data`; throws `invalidMessage` when `size` bytes cannot hold it.
std::vector<Rgb> readDibPalette(const DibInfo &info, const uint8_t *data, size_t size, const char *invalidMessage);

// Runs can skip any number of pixels, so a few bytes may claim a huge picture
// that is all background. Throws `invalidMessage` for a claim far beyond
// `dataBytes`, the run-length data there is.
void checkRleClaim(const DibInfo &info, uint64_t dataBytes, const char *invalidMessage);

// Turns stored rows of 1 to 32 bits (not run-length ones) into pixels.
class DibRows {
public:
    // Throws `invalidMessage` for masks that are not contiguous or do not fit the depth.
    DibRows(const DibInfo &info, std::vector<Rgb> palette, const char *invalidMessage);
    // One row into RGB (3 channels) or RGBA (4). RGBA takes the fourth byte of
    // 32-bit rows without masks as alpha; every other pixel is opaque.
    void convert(const uint8_t *src, uint8_t *dst, int channels) const;

private:
    struct Channel {
        uint32_t mask = 0;
        int shift = 0;
        uint32_t max = 0; // largest value after shifting; 0 for an absent channel
        uint8_t extract(uint32_t pixel) const;
    };
    static Channel channel(uint32_t mask, const char *invalidMessage);
    template <size_t step>
    void convertTo(const uint8_t *src, uint8_t *dst) const;

    int width_, bitCount_;
    bool alpha_;
    std::vector<Rgb> palette_;
    Channel r_, g_, b_;
};

// Fills `image` (RGB, the bitmap's size) from run-length rows: pixels the runs
// skip keep the first colour of the palette.
void decodeDibRle(const DibInfo &info, const std::vector<Rgb> &palette, const uint8_t *data, size_t size, Image &image,
                  const char *invalidMessage);

// The whole bitmap as opaque RGB, its colour table and rows in memory.
// Throws `invalidMessage` when malformed.
Image decodeDib(const DibInfo &info, const uint8_t *palette, size_t paletteSize, const uint8_t *bits, size_t bitsSize,
                const char *invalidMessage);

} // namespace imaging
