/*
 * Supplies a default whole-picture decode that reads rows top to bottom and then calls finish,
 * wraps an opened decoder's pixels as a picture, and copies bytes held in memory.
 */
#include "readers.h"

#include "error.h"

#include <algorithm>
#include <cstring>

namespace imaging {

void PictureDecoder::readRow(uint8_t *) { throw Error("This picture's rows cannot be read in order"); }

void PictureDecoder::decodeAll(Image &image)
{
    // Relies on readRow, so a decoder that keeps the throwing default must override decodeAll.
    for (int y = 0; y < image.height(); ++y)
        readRow(image.row(y));
    finish();
}

std::unique_ptr<Picture> decodePicture(PictureDecoder &decoder)
{
    Image image(decoder.width(), decoder.height(), decoder.channels());
    decoder.decodeAll(image);
    return std::make_unique<PixelPicture>(std::move(image));
}

size_t MemorySource::readAt(uint64_t offset, void *dst, size_t len) const
{
    if (offset >= size_)
        return 0;
    // With size 16, offset 10 and len 8, this copies 6 bytes.
    const size_t n = std::min<uint64_t>(len, size_ - offset);
    std::memcpy(dst, data_ + offset, n);
    return n;
}

} // namespace imaging
