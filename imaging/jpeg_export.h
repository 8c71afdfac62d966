#pragma once

#include "buffer.h"
#include "raster.h"

#include <cstdint>
#include <string>

namespace imaging {

// Encoded bytes held in memory; the pages are only touched as they are written.
struct EncodedFile {
    PixelBuffer buffer;
    size_t size = 0;
    const uint8_t *data() const { return buffer.data(); }
};

// Encodes `raster` as a baseline JFIF file at quality 90 (YCbCr 2x2/1x1/1x1,
// float DCT, standard Huffman tables) into memory. Throws "JPEG error #%d".
EncodedFile encodeJpeg(const Raster &raster);

// Replaces `path` with `bytes` atomically: written beside it, flushed and
// renamed over it, keeping an existing file's permission bits. On failure it
// throws "Cannot create file" and the old file keeps its bytes.
void writeFileReplacing(const std::string &path, const uint8_t *data, size_t size);

// Encodes, then writes: the export of a composition.
void saveJpeg(const Raster &raster, const std::string &path);

} // namespace imaging
