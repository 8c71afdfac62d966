#pragma once

#include "readers.h"

#include <memory>

namespace imaging {

// TIFF and metafiles are read by code the core is built without (libtiff,
// Qt). Each program supplies this table once: the imaging library with the
// readers linked in (linked_readers.cpp), the command line with the ones its
// modules hold (tools/module_loader.cpp).
struct OutsideReaders {
    std::unique_ptr<PictureDecoder> (*openTiff)(const ByteSource &source);
    std::unique_ptr<Picture> (*readMetafile)(const ByteSource &source);
};
const OutsideReaders &outsideReaders();

} // namespace imaging
