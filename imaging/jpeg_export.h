#pragma once

#include "buffer.h"
#include "raster.h"

#include <cstdint>
#include <functional>
#include <string>

namespace imaging {

// Encoded bytes held in memory; the pages are only touched as they are written.
struct EncodedFile {
    MemoryBlock block;
    size_t size = 0;
    const uint8_t *data() const { return block.data(); }
};

// The largest width or height the encoder takes.
constexpr int64_t JpegMaxDimension = 65500;

// Whether a width x height picture fits the encoder's limits.
bool fitsJpeg(int64_t width, int64_t height);

// Throws the encoder's own "JPEG error #41" for a picture beyond its limits:
// one that can never be encoded is refused before anything of its size is
// allocated or decoded.
void checkFitsJpeg(int64_t width, int64_t height);

// Gives row `y` of the picture to encode (`y` counts up from 0): a pointer to
// width x 3 bytes of RGB, valid until the next call; `scratch` is one row of
// memory it may use for that.
using RowProducer = std::function<const uint8_t *(int y, uint8_t *scratch)>;

// Encodes the rows as a baseline JFIF file at quality 90 (YCbCr 2x2/1x1/1x1,
// float DCT, standard Huffman tables) into memory. Throws "JPEG error #%d";
// what the producer throws passes through.
EncodedFile encodeJpeg(int width, int height, const RowProducer &produce);
// Takes encoded bytes as they are made, in order.
using ByteSink = std::function<void(const uint8_t *data, size_t size)>;
// The same, the bytes handed to `sink` a block at a time instead of held.
void encodeJpeg(int width, int height, const RowProducer &produce, const ByteSink &sink);
// Into the sink when there is one, else into memory.
EncodedFile encodeJpeg(int width, int height, const RowProducer &produce, const ByteSink *sink);
EncodedFile encodeJpeg(const Raster &raster);

// Makes the file at `path` out of what `encode` gives, as replaceFileContents
// would: into a regular file or a free name the bytes go as they are made
// (`encode` is given a sink and returns nothing); a FIFO or a device takes
// them only once they are complete (`encode` is given null and returns them).
using Encode = std::function<EncodedFile(const ByteSink *sink)>;
void saveEncoded(const std::string &path, const Encode &encode);

// The export of a composition already drawn.
void saveJpeg(const Raster &raster, const std::string &path);

} // namespace imaging
