#pragma once

#include "buffer.h"
#include "raster.h"

#include <cstdint>
#include <functional>
#include <string>

namespace imaging {

// Encoded bytes held in memory; the pages are only touched as they are written.
struct EncodedFile {
    PixelBuffer buffer;
    size_t size = 0;
    const uint8_t *data() const { return buffer.data(); }
};

// Gives row `y` of the picture to encode (`y` counts up from 0): a pointer to
// width x 3 bytes of RGB, valid until the next call; `scratch` is one row of
// memory it may use for that.
using RowProducer = std::function<const uint8_t *(int y, uint8_t *scratch)>;

// Encodes the rows as a baseline JFIF file at quality 90 (YCbCr 2x2/1x1/1x1,
// float DCT, standard Huffman tables) into memory. Throws "JPEG error #%d";
// what the producer throws passes through.
EncodedFile encodeJpeg(int width, int height, const RowProducer &produce);
EncodedFile encodeJpeg(const Raster &raster);

// Encodes, then writes with replaceFileContents: the export of a composition.
void saveJpeg(const Raster &raster, const std::string &path);

} // namespace imaging
