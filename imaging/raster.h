#pragma once

#include "buffer.h"

#include <cstdint>

namespace imaging {

// Rows of background colour above the picture in every composition.
constexpr int TopBandHeight = 65;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

// A plain opaque raster, 8 bits per channel, rows of R, G, B top to bottom.
class Raster {
public:
    Raster() = default;
    Raster(int width, int height) { setSize(width, height); }

    int width() const { return width_; }
    int height() const { return height_; }
    size_t stride() const { return static_cast<size_t>(width_) * 3; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }

    // Setting the current size again keeps everything; after a change the
    // content is unspecified. The memory is checked before it is taken.
    void setHeight(int height) { setSize(width_, height); }
    void setWidth(int width) { setSize(width, height_); }
    void setSize(int width, int height);

    uint8_t *row(int y) { return buffer_.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t *row(int y) const { return buffer_.data() + static_cast<size_t>(y) * stride(); }
    Rgb pixel(int x, int y) const
    {
        const uint8_t *p = row(y) + static_cast<size_t>(x) * 3;
        return {p[0], p[1], p[2]};
    }

    // Fills rows [top, bottom) over the full width.
    void fillRows(int top, int bottom, Rgb colour);
    void fill(Rgb colour) { fillRows(0, height_, colour); }

private:
    int width_ = 0;
    int height_ = 0;
    MemoryBlock buffer_;
};

// Decoded pixels of a picture: 3 channels (RGB, opaque) or 4 (RGBA, straight alpha).
class Image {
public:
    Image() = default;
    // The memory is checked before it is taken.
    Image(int width, int height, int channels);

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    bool hasAlpha() const { return channels_ == 4; }
    size_t stride() const { return static_cast<size_t>(width_) * static_cast<size_t>(channels_); }

    uint8_t *row(int y) { return buffer_.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t *row(int y) const { return buffer_.data() + static_cast<size_t>(y) * stride(); }

private:
    int width_ = 0;
    int height_ = 0;
    int channels_ = 3;
    MemoryBlock buffer_;
};

} // namespace imaging
