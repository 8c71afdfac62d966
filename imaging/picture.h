#pragma once

#include "raster.h"

#include <memory>

namespace imaging {

// A rectangle of raster pixels: left and top inclusive, right and bottom exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// One loaded picture. Readers build it from a file; the composition asks it
// for its size and lets it draw itself.
class Picture {
public:
    virtual ~Picture() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Paints the picture into `rect` of `target`, over what is there, honouring
    // its own transparency. Pixels outside the raster are clipped.
    virtual void draw(Raster &target, const Rect &rect) const = 0;
    // Decoded pixels, when the picture is a plain grid of them; lets the
    // preview sample single pixels instead of composing the whole raster.
    virtual const Image *pixels() const { return nullptr; }
};

// A picture held as decoded pixels, drawn at its own size (RGB copied, RGBA blended).
class PixelPicture : public Picture {
public:
    explicit PixelPicture(Image image) : image_(std::move(image)) {}
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    void draw(Raster &target, const Rect &rect) const override;
    const Image *pixels() const override { return &image_; }

private:
    Image image_;
};

// result = p * a / 255 + bg * (255 - a) / 255, rounded to nearest.
inline uint8_t blendChannel(unsigned p, unsigned bg, unsigned a)
{
    const unsigned t = p * a + bg * (255 - a) + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// The composition rule for `count` straight-alpha RGBA pixels: blended over
// `colour` into the RGB pixels at `dst`.
void blendRowOnColour(uint8_t *dst, const uint8_t *rgba, int count, Rgb colour);

// The same over the RGB pixels already at `dst`; RGB pixels (`channels` 3)
// are copied.
void blendRowOver(uint8_t *dst, const uint8_t *picture, int channels, int count);

} // namespace imaging
