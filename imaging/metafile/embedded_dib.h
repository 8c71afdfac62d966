#pragma once

#include "raster.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace imaging::metafile {

// A bitmap embedded in a record: its info header with the colour table, and
// its pixel rows, each given as bytes of the record.
struct DibBytes {
    const uint8_t *info = nullptr;
    size_t infoSize = 0;
    const uint8_t *bits = nullptr;
    size_t bitsSize = 0;
};

// The decoded bitmap, or nothing when it is malformed or has more than
// `maxPixels` pixels (a record cannot make us allocate beyond the picture's means).
std::optional<Image> decodeEmbeddedDib(const DibBytes &dib, uint64_t maxPixels);

// Splits a packed bitmap (info header, colour table, then the rows) into its parts.
std::optional<DibBytes> splitPackedDib(const uint8_t *data, size_t size);

// A 32-bit bitmap with its alpha bytes, premultiplied, for alpha blending;
// other depths come back opaque.
QImage decodeDibWithAlpha(const DibBytes &dib, uint64_t maxPixels);

// True when the first pixel row of the bitmap is the top one.
bool dibIsTopDown(const DibBytes &dib);

} // namespace imaging::metafile
