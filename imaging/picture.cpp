#include "picture.h"

#include <algorithm>
#include <cstring>

namespace imaging {

void blendRowRgba(uint8_t *dst, const uint8_t *rgba, int count)
{
    for (int x = 0; x < count; ++x, dst += 3, rgba += 4) {
        const unsigned a = rgba[3];
        if (a == 255) {
            dst[0] = rgba[0];
            dst[1] = rgba[1];
            dst[2] = rgba[2];
        } else if (a != 0) {
            dst[0] = blendChannel(rgba[0], dst[0], a);
            dst[1] = blendChannel(rgba[1], dst[1], a);
            dst[2] = blendChannel(rgba[2], dst[2], a);
        }
    }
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
        const uint8_t *src = image_.row(y - rect.top) + static_cast<size_t>(sx) * image_.channels();
        uint8_t *dst = target.row(y) + static_cast<size_t>(left) * 3;
        if (image_.hasAlpha())
            blendRowRgba(dst, src, count);
        else
            std::memcpy(dst, src, static_cast<size_t>(count) * 3);
    }
}

} // namespace imaging
