#pragma once

#include "picture.h"
#include "readers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace imaging {

enum class PictureClass { TMetafile, TIcon, TWICImage, TBitmap, TJPEGImage, TPngImage };

struct PictureFormat {
    std::string_view extension; // lower case, without the dot
    std::string_view description;
    PictureClass pictureClass;
};

// The registered picture formats, in the order of registration.
const std::array<PictureFormat, 9> &PictureFormatTable();


// The text from the last dot to the end, dot included, provided no "/"
// follows the dot; otherwise empty.
std::string fileExtension(const std::string &path);

// The table row for `extension` (without its dot), looked up from the last
// row to the first with full Unicode lower-casing; null when none matches.
const PictureFormat *findPictureFormat(const std::string &extension);

// The decoder for a class of pixel pictures; null for icons and metafiles,
// which are read whole.
std::unique_ptr<PictureDecoder> openDecoder(PictureClass cls, const ByteSource &source);

// Reads a picture of the given class from `source`.
std::unique_ptr<Picture> readPicture(PictureClass cls, const ByteSource &source);

// The picture class for the path's extension; throws for an unknown one.
PictureClass pictureClassOf(const std::string &path);

// Chooses the reader by the path's extension and reads the file.
std::unique_ptr<Picture> loadPictureFile(const std::string &path);

} // namespace imaging
