#pragma once

#include "colors.h"
#include "formats.h"

#include <string>

namespace imaging {

// The export: the composition of the held picture on `color`, saved as a JPEG
// file at `path`. Rows go from the picture through the composition rule into
// the encoder; only a picture that paints itself (a metafile) is composed on a
// whole raster first. The window's save and the command line both end here.
void exportComposition(const PictureHolder &holder, TColor color, const std::string &path,
                       const SystemColorProvider &colors = defaultSystemColors());

} // namespace imaging
