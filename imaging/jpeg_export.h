#pragma once

#include "buffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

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

// Where the encoder's bytes go: held whole in `file`...
struct ToMemory {
    EncodedFile &file;
};
// ...or handed to `sink` a block at a time, in order, as they are made.
struct ToStream {
    const ByteSink &sink;
};
using JpegSink = std::variant<ToMemory, ToStream>;

// Encodes the rows as a baseline JFIF file at quality 90 (YCbCr 2x2/1x1/1x1,
// float DCT, standard Huffman tables) into `sink`. Throws "JPEG error #%d";
// what the producer throws passes through.
void encodeJpeg(int width, int height, const RowProducer &produce, const JpegSink &sink);

} // namespace imaging
