/*
 * Builds the composition: a band of TopBandHeight rows of solid colour above the held picture,
 * whose alpha is blended over that colour. composeRow is the one per-row rule that everything else
 * calls. When fillsComposition holds, rows come straight from the picture's pixels; otherwise
 * ComposeInto paints the picture onto a colour-filled raster. composePreview samples only the
 * pixels the preview needs, or scales a full composition with scaleNearest when it cannot.
 */
#include "compose.h"

#include <cstring>
#include <vector>

namespace imaging {

namespace {

// Source index for each of `count` target positions over `sourceCount` sources.
std::vector<int> nearestIndices(int count, int sourceCount)
{
    std::vector<int> map(static_cast<size_t>(count));
    // Each target takes the source at the rounded centre of its span: 3 targets over 10 sources
    // give (0+5)/3 = 1, (10+5)/3 = 5 and (20+5)/3 = 8. The 64-bit product keeps large sizes from
    // overflowing, and a count of 0 gives an empty map.
    for (int i = 0; i < count; ++i)
        map[static_cast<size_t>(i)] =
            static_cast<int>((static_cast<int64_t>(i) * sourceCount + sourceCount / 2) / count);
    return map;
}

} // namespace

bool fillsComposition(const Image *image, const PictureHolder &holder)
{
    // A zero-width image, or one whose size differs from the holder's, fails, so callers paint the
    // picture instead of indexing its rows.
    return image && image->width() > 0 && image->width() == holder.width() && image->height() == holder.height();
}

void composeRow(uint8_t *dst, const uint8_t *picture, int channels, int count, Rgb colour)
{
    // A null picture marks a band row, so channels is ignored; RGB rows are opaque and copy as
    // they are; any other channel count goes to the blend.
    if (!picture) {
        for (int x = 0; x < count; ++x, dst += 3) {
            dst[0] = colour.r;
            dst[1] = colour.g;
            dst[2] = colour.b;
        }
    } else if (channels == 3) {
        std::memcpy(dst, picture, static_cast<size_t>(count) * 3);
    } else {
        blendRowOnColour(dst, picture, count, colour);
    }
}

const uint8_t *compositionRow(const Image &image, int y, Rgb colour, uint8_t *scratch)
{
    // scratch must hold image.width() * 3 bytes; an opaque row is returned as a pointer into image
    // itself, so callers only read it.
    if (y < TopBandHeight) {
        composeRow(scratch, nullptr, 3, image.width(), colour);
        return scratch;
    }
    const uint8_t *picture = image.row(y - TopBandHeight);
    if (!image.hasAlpha())
        return picture;
    composeRow(scratch, picture, 4, image.width(), colour);
    return scratch;
}

void ComposeInto(Raster &target, const PictureHolder &holder, TColor color, const SystemColorProvider &colors)
{
    target.setHeight(holder.height() + TopBandHeight);
    target.setWidth(holder.width());
    const Rgb fill = resolveColor(color, colors);
    const Picture *picture = holder.picture();
    const Image *px = picture ? picture->pixels() : nullptr;
    if (fillsComposition(px, holder)) {
        for (int y = 0; y < target.height(); ++y) {
            const uint8_t *src = y < TopBandHeight ? nullptr : px->row(y - TopBandHeight);
            composeRow(target.row(y), src, px->channels(), target.width(), fill);
        }
        return;
    }
    // Pictures that are no grid of pixels (metafiles) paint themselves over the colour.
    target.fill(fill);
    if (picture && picture->width() > 0 && picture->height() > 0)
        picture->draw(target, Rect{0, TopBandHeight, picture->width(), picture->height() + TopBandHeight});
}

void scaleNearest(const Raster &source, Raster &target)
{
    // Both rasters are read and written as 3 bytes a pixel; if either is empty, nothing is
    // written.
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
    if (!fillsComposition(px, holder)) {
        // No pixel grid to sample (or the holder kept an older size): compose it all.
        Raster full;
        ComposeInto(full, holder, color, colors);
        scaleNearest(full, target);
        return;
    }
    const Rgb fill = resolveColor(color, colors);
    const std::vector<int> xs = nearestIndices(width, holder.width());
    // Rows map over the band plus the picture, so a mapped row inside the band gives sy < 0. A
    // 147-row preview of a 294-row composition samples row (294y + 147) / 147 = 2y + 1.
    const std::vector<int> ys = nearestIndices(height, holder.height() + TopBandHeight);
    const int channels = px->channels();
    // The sampled picture pixels of a row, composed like any picture row.
    std::vector<uint8_t> sampled(static_cast<size_t>(width) * static_cast<size_t>(channels));
    for (int y = 0; y < height; ++y) {
        const int sy = ys[static_cast<size_t>(y)] - TopBandHeight;
        if (sy < 0) {
            composeRow(target.row(y), nullptr, channels, width, fill);
            continue;
        }
        const uint8_t *src = px->row(sy);
        for (int x = 0; x < width; ++x)
            std::memcpy(sampled.data() + static_cast<size_t>(x) * static_cast<size_t>(channels),
                        src + static_cast<size_t>(xs[static_cast<size_t>(x)]) * static_cast<size_t>(channels),
                        static_cast<size_t>(channels));
        composeRow(target.row(y), sampled.data(), channels, width, fill);
    }
}

} // namespace imaging
