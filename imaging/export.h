#pragma once

#include "colors.h"
#include "formats.h"
#include "picture_holder.h"
#include "jpeg_export.h"

#include <string>

namespace imaging {

// The export: the composition of the held picture on `color`, saved as a JPEG
// file at `path`. Rows go from the picture through the composition rule into
// the encoder; only a picture that paints itself (a metafile) is composed on a
// whole raster first. The window's save and the command line both end here.
void exportComposition(const PictureHolder &holder, TColor color, const std::string &path,
                       const SystemColorProvider &colors = defaultSystemColors());
// The same, encoded into memory.
EncodedFile encodeComposition(const PictureHolder &holder, TColor color,
                              const SystemColorProvider &colors = defaultSystemColors());

// Whether the composition of the holder's picture fits the JPEG limits; one
// that does not can never be saved, so it is not worth building.
bool compositionFitsJpeg(const PictureHolder &holder);

// Loads `input` and exports it to `path` like a held picture, with the same
// bytes and the same messages. Where the file gives its rows in order, they
// go from the decoder through the composition into the encoder and the whole
// picture is never held. Returns whether it went that way.
bool exportFile(const std::string &input, TColor color, const std::string &path,
                const SystemColorProvider &colors = defaultSystemColors());
// The same, encoded into memory; `streamed`, when given, tells which way it went.
EncodedFile encodeFileComposition(const std::string &input, TColor color,
                                  const SystemColorProvider &colors = defaultSystemColors(), bool *streamed = nullptr);
// The same for a picture of class `cls` read from `source`.
EncodedFile encodeSourceComposition(PictureClass cls, const ByteSource &source, TColor color,
                                    const SystemColorProvider &colors = defaultSystemColors(), bool *streamed = nullptr);

} // namespace imaging
