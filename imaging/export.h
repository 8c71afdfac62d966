#pragma once

#include "colors.h"
#include "file_replace.h"
#include "formats.h"
#include "jpeg_export.h"
#include "picture_holder.h"

#include <string>
#include <variant>

namespace imaging {

// What an export composes: the held picture...
struct HeldPicture {
    const PictureHolder &holder;
};
// ...a picture file, its reader chosen by its extension...
struct PictureFile {
    std::string path;
};
// ...or a picture of a known class read from `source`.
struct PictureBytes {
    PictureClass pictureClass;
    const ByteSource &source;
};
using ExportSource = std::variant<HeldPicture, PictureFile, PictureBytes>;

// Where the JPEG goes: the file at `path`, made as replaceFileContents makes
// it (refused when `kept` keeps it from this save), or memory (ToMemory).
struct ToFile {
    std::string path;
    KeptFiles *kept = nullptr;
};
using ExportSink = std::variant<ToFile, ToMemory>;

// The export: the composition of the picture on `color`, encoded as JPEG into
// `sink`. The window's save and the command line both end here. A picture
// file or bytes load with the same messages as a held picture and give the
// same bytes; where the file gives its rows in order, they go from the
// decoder through the composition rule into the encoder and the whole picture
// is never held. Otherwise a held picture's rows go through the rule into
// the encoder, and only a picture that paints itself (a metafile) is composed
// on a whole raster first. Returns whether the rows streamed from a decoder.
bool exportComposition(const ExportSource &source, TColor color, const ExportSink &sink,
                       const SystemColorProvider &colors = defaultSystemColors());

// Whether the composition of the holder's picture fits the JPEG limits; one
// that does not can never be saved, so it is not worth building.
bool compositionFitsJpeg(const PictureHolder &holder);

} // namespace imaging
