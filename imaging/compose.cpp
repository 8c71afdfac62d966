#include "compose.h"

#include "error.h"

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>
#include <vector>

namespace imaging {

namespace {

// Source index for each of `count` target positions over `sourceCount` sources.
std::vector<int> nearestIndices(int count, int sourceCount)
{
    std::vector<int> map(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        map[static_cast<size_t>(i)] =
            static_cast<int>((static_cast<int64_t>(i) * sourceCount + sourceCount / 2) / count);
    return map;
}

} // namespace

void ComposeInto(Raster &target, const PictureHolder &holder, TColor color, const SystemColorProvider &colors)
{
    target.setHeight(holder.height() + TopBandHeight);
    target.setWidth(holder.width());
    const Rgb fill = resolveColor(color, colors);
    const Picture *picture = holder.picture();
    if (!picture) {
        target.fill(fill);
        return;
    }
    const int w = picture->width();
    const int h = picture->height();
    const Image *px = picture->pixels();
    // An opaque picture that covers the raster below the band overwrites every
    // pixel there, so only the rest needs the fill.
    const bool coversBelowBand =
        px && !px->hasAlpha() && w == target.width() && h + TopBandHeight >= target.height();
    target.fillRows(0, coversBelowBand ? TopBandHeight : target.height(), fill);
    if (w > 0 && h > 0)
        picture->draw(target, Rect{0, TopBandHeight, w, h + TopBandHeight});
}

static_assert(JpegMaxDimension == JPEG_MAX_DIMENSION);

bool compositionFitsJpeg(const PictureHolder &holder)
{
    return holder.width() <= JpegMaxDimension && int64_t{holder.height()} + TopBandHeight <= JpegMaxDimension;
}

void checkCompositionFitsJpeg(const PictureHolder &holder)
{
    if (!compositionFitsJpeg(holder))
        throw Error(format("JPEG error #%d", static_cast<int>(JERR_IMAGE_TOO_BIG)));
}

Raster composeForExport(PictureHolder &holder, TColor color, const SystemColorProvider &colors)
{
    checkCompositionFitsJpeg(holder);
    auto *pixelPicture = dynamic_cast<PixelPicture *>(const_cast<Picture *>(holder.picture()));
    const Image *px = pixelPicture ? pixelPicture->pixels() : nullptr;
    if (!px || px->width() != holder.width() || px->height() != holder.height() || px->width() == 0) {
        Raster raster;
        ComposeInto(raster, holder, color, colors);
        return raster;
    }
    const std::unique_ptr<Picture> owned = holder.release();
    Image image = pixelPicture->takeImage();
    const int w = image.width(), h = image.height();
    const size_t outStride = static_cast<size_t>(w) * 3;
    const Rgb fill = resolveColor(color, colors);
    const bool alpha = image.hasAlpha();
    PixelBuffer memory = image.takeBuffer();
    uint8_t *base = memory.data();
    auto outRow = [&](int y) { return base + static_cast<size_t>(y + TopBandHeight) * outStride; };

    if (!alpha) {
        // Each row moves down by the band; from the bottom up nothing is overwritten unread.
        for (int y = h - 1; y >= 0; --y)
            std::memmove(outRow(y), base + static_cast<size_t>(y) * outStride, outStride);
    } else {
        // RGBA rows shrink to RGB while moving down. From row 3 x band on, the
        // output never passes the input still to be read; rows above that are
        // set aside first.
        const size_t inStride = static_cast<size_t>(w) * 4;
        const int early = std::min(h, 3 * TopBandHeight);
        std::vector<uint8_t> saved(base, base + static_cast<size_t>(early) * inStride);
        auto blendInto = [&](uint8_t *dst, const uint8_t *src) {
            for (int x = 0; x < w; ++x, src += 4, dst += 3) {
                const unsigned r = src[0], g = src[1], b = src[2], a = src[3];
                if (a == 255) {
                    dst[0] = static_cast<uint8_t>(r);
                    dst[1] = static_cast<uint8_t>(g);
                    dst[2] = static_cast<uint8_t>(b);
                } else if (a == 0) {
                    dst[0] = fill.r;
                    dst[1] = fill.g;
                    dst[2] = fill.b;
                } else {
                    dst[0] = blendChannel(r, fill.r, a);
                    dst[1] = blendChannel(g, fill.g, a);
                    dst[2] = blendChannel(b, fill.b, a);
                }
            }
        };
        for (int y = early; y < h; ++y)
            blendInto(outRow(y), base + static_cast<size_t>(y) * inStride);
        for (int y = 0; y < early; ++y)
            blendInto(outRow(y), saved.data() + static_cast<size_t>(y) * inStride);
    }
    Raster raster;
    raster.adopt(std::move(memory), w, h + TopBandHeight);
    raster.fillRows(0, TopBandHeight, fill);
    return raster;
}

void scaleNearest(const Raster &source, Raster &target)
{
    if (source.isEmpty() || target.isEmpty())
        return;
    const std::vector<int> xs = nearestIndices(target.width(), source.width());
    const std::vector<int> ys = nearestIndices(target.height(), source.height());
    for (int y = 0; y < target.height(); ++y) {
        const uint8_t *src = source.row(ys[static_cast<size_t>(y)]);
        uint8_t *dst = target.row(y);
        for (int x = 0; x < target.width(); ++x)
            std::memcpy(dst + 3 * x, src + 3 * xs[static_cast<size_t>(x)], 3);
    }
}

void composePreview(Raster &target, const PictureHolder &holder, TColor color, const SystemColorProvider &colors,
                    int width, int height)
{
    target.setSize(width, height);
    const Picture *picture = holder.picture();
    const Image *px = picture ? picture->pixels() : nullptr;
    const int64_t composedHeight = int64_t{holder.height()} + TopBandHeight;
    if (!px || holder.width() == 0 || px->width() != holder.width() || px->height() != holder.height()) {
        // No pixel grid to sample (or the holder kept an older size): compose it all.
        Raster full;
        ComposeInto(full, holder, color, colors);
        scaleNearest(full, target);
        return;
    }
    const Rgb fill = resolveColor(color, colors);
    const std::vector<int> xs = nearestIndices(width, holder.width());
    const std::vector<int> ys = nearestIndices(height, static_cast<int>(composedHeight));
    const int channels = px->channels();
    for (int y = 0; y < height; ++y) {
        uint8_t *dst = target.row(y);
        const int sy = ys[static_cast<size_t>(y)] - TopBandHeight;
        if (sy < 0) {
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = fill.r;
                dst[3 * x + 1] = fill.g;
                dst[3 * x + 2] = fill.b;
            }
            continue;
        }
        const uint8_t *src = px->row(sy);
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = src + static_cast<size_t>(xs[static_cast<size_t>(x)]) * channels;
            const unsigned a = channels == 4 ? p[3] : 255;
            dst[3 * x] = blendChannel(p[0], fill.r, a);
            dst[3 * x + 1] = blendChannel(p[1], fill.g, a);
            dst[3 * x + 2] = blendChannel(p[2], fill.b, a);
        }
    }
}

} // namespace imaging
