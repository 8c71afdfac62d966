#include "picture.h"

#include <algorithm>
#include <cstring>

namespace imaging {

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
        blendRowOver(dst, src, image_.channels(), count);
    }
}

} // namespace imaging
