#pragma once

#include "colors.h"
#include "formats.h"
#include "picture_holder.h"
#include "raster.h"

namespace imaging {

constexpr int PreviewWidth = 249;
constexpr int PreviewHeight = 147;

// The composition rule for one row of `count` pixels. A band row (`picture`
// null) is the colour; a picture row, RGB or RGBA with straight alpha
// (`channels` bytes a pixel), is blended over the colour by its alpha.
void composeRow(uint8_t *dst, const uint8_t *picture, int channels, int count, Rgb colour);

// Row `y` of the composition of `image` on `colour`: a pointer to the row,
// either into `image` itself (an opaque picture row is its own composition)
// or into `scratch`, which holds one composition row.
const uint8_t *compositionRow(const Image &image, int y, Rgb colour, uint8_t *scratch);

// Whether `image`, the held picture's pixels, fills the composition of the
// holder below the band at its own size, so that its rows can be composed as
// they are; otherwise the picture is painted onto a raster.
bool fillsComposition(const Image *image, const PictureHolder &holder);

// Builds the composition into `target`: the holder's size plus the band
// (height set before width), every pixel the colour, then the held picture at
// (0, TopBandHeight) at its own size, with its own transparency.
void ComposeInto(Raster &target, const PictureHolder &holder, TColor color,
                 const SystemColorProvider &colors = defaultSystemColors());

// Nearest-neighbour scaling of the whole of `source` onto the whole of
// `target`, each axis with its own factor.
void scaleNearest(const Raster &source, Raster &target);

// The composition as the preview shows it, `target` sized width x height:
// the same pixels as ComposeInto followed by scaleNearest, but only the
// composition pixels that the preview samples are worked out.
void composePreview(Raster &target, const PictureHolder &holder, TColor color,
                    const SystemColorProvider &colors = defaultSystemColors(), int width = PreviewWidth,
                    int height = PreviewHeight);

} // namespace imaging
