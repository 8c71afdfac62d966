#include "raster.h"

#include "error.h"

#include <algorithm>
#include <cstring>

namespace imaging {

void Raster::setSize(int width, int height)
{
    if (width == width_ && height == height_)
        return;
    if (width < 0 || height < 0)
        throw OutOfResources();
    const uint64_t needed = pixelBytes(width, height, 3);
    // Keep the pages we already own unless they are far more than we need:
    // touching fresh pages costs more than the fill itself.
    if (needed > buffer_.size() || needed < buffer_.size() / 4) {
        buffer_ = MemoryBlock(); // give the old block back before asking for the new one
        width_ = height_ = 0;
        buffer_ = MemoryBlock(needed);
    }
    width_ = width;
    height_ = height;
}

void Raster::fillRows(int top, int bottom, Rgb colour)
{
    if (top < 0)
        top = 0;
    if (bottom > height_)
        bottom = height_;
    if (top >= bottom || width_ == 0)
        return;
    uint8_t *first = row(top);
    const size_t s = stride();
    if (colour.r == colour.g && colour.g == colour.b) {
        std::memset(first, colour.r, s * static_cast<size_t>(bottom - top));
        return;
    }
    for (int x = 0; x < width_; ++x) {
        first[3 * x] = colour.r;
        first[3 * x + 1] = colour.g;
        first[3 * x + 2] = colour.b;
    }
    for (int y = top + 1; y < bottom; ++y)
        std::memcpy(row(y), first, s);
}

Image::Image(int width, int height, int channels)
    : width_(width), height_(height), channels_(channels), buffer_(pixelBytes(width, height, channels))
{
}

} // namespace imaging
