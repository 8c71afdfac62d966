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

// Encodes, then writes with replaceFileContents: the export of a composition.
void saveJpeg(const Raster &raster, const std::string &path);

} // namespace imaging
