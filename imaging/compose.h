#pragma once

#include "colors.h"
#include "formats.h"
#include "raster.h"

namespace imaging {

constexpr int PreviewWidth = 249;
constexpr int PreviewHeight = 147;

// Builds the composition into `target`: the holder's size plus the band
// (height set before width), every pixel the colour, then the held picture at
// (0, TopBandHeight) at its own size, with its own transparency.
void ComposeInto(Raster &target, const PictureHolder &holder, TColor color,
                 const SystemColorProvider &colors = defaultSystemColors());

// The largest width or height the JPEG encoder takes.
constexpr int64_t JpegMaxDimension = 65500;

// Whether the composition of the holder's picture fits the JPEG limits; one
// that does not can never be saved, so it is not worth building for export.
bool compositionFitsJpeg(const PictureHolder &holder);

// Throws the encoder's own "JPEG error #41" for a composition beyond the JPEG
// limits, before anything of its size is allocated.
void checkCompositionFitsJpeg(const PictureHolder &holder);

// The composition for a one-off export: the same pixels as ComposeInto, but
// built in the picture's own memory where it can be, so that a huge picture
// and its composition are not held side by side. The holder gives up its
// picture. A composition beyond the JPEG limits is refused first.
Raster composeForExport(PictureHolder &holder, TColor color,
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
