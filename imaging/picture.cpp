#include "picture.h"

#include <algorithm>
#include <cstring>

namespace imaging {

namespace {

// Straight-alpha RGBA pixels over their background: the colour, or with
// `OverTarget` the pixels already in `dst`.
template <bool OverTarget>
void blendOver(uint8_t *dst, const uint8_t *picture, int count, Rgb colour)
{
    for (int x = 0; x < count; ++x, dst += 3, picture += 4) {
        const unsigned a = picture[3];
        if (OverTarget)
            colour = {dst[0], dst[1], dst[2]};
        if (a == 255) { // opaque and clear pixels are most of a picture: no arithmetic for them
            dst[0] = picture[0];
            dst[1] = picture[1];
            dst[2] = picture[2];
        } else if (a == 0) {
            dst[0] = colour.r;
            dst[1] = colour.g;
            dst[2] = colour.b;
        } else {
            dst[0] = blendChannel(picture[0], colour.r, a);
            dst[1] = blendChannel(picture[1], colour.g, a);
            dst[2] = blendChannel(picture[2], colour.b, a);
        }
    }
}

} // namespace

void blendRowOnColour(uint8_t *dst, const uint8_t *rgba, int count, Rgb colour)
{
    blendOver<false>(dst, rgba, count, colour);
}

void blendRowOver(uint8_t *dst, const uint8_t *picture, int channels, int count)
{
    if (channels == 3)
        std::memcpy(dst, picture, static_cast<size_t>(count) * 3);
    else
        blendOver<true>(dst, picture, count, Rgb{});
}

void PixelPicture::draw(Raster &target, const Rect &rect) const
{
    // Drawn at its own size from the rectangle's top-left corner, clipped to the raster.
    const int left = std::max(rect.left, 0);
    const int top = std::max(rect.top, 0);
    const int right = std::min({rect.left + image_.width(), rect.right, target.width()});
    const int bottom = std::min({rect.top + image_.height(), rect.bottom, target.height()});
    if (left >= right || top >= bottom)
        return;
    const int count = right - left;
    const int sx = left - rect.left;
    for (int y = top; y < bottom; ++y) {
        const uint8_t *src =
            image_.row(y - rect.top) + static_cast<size_t>(sx) * static_cast<size_t>(image_.channels());
        uint8_t *dst = target.row(y) + static_cast<size_t>(left) * 3;
        blendRowOver(dst, src, image_.channels(), count);
    }
}

} // namespace imaging
