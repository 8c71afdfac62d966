#pragma once

#include "picture.h"
#include "readers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace imaging {

enum class PictureClass { TMetafile, TIcon, TWICImage, TBitmap, TJPEGImage, TPngImage };

// One row per extension: the text the open dialog shows for it, the class
// that reads its files, what such files start with and the reader. Every
// choice of reader (by name, by content) reads this one table.
struct PictureFormat {
    std::string_view extension; // lower case, without the dot
    std::string_view description;
    PictureClass pictureClass;
    // Whether `head`, a file's first bytes (all of them when the file is
    // shorter than SignatureBytes), starts as the row's files do. With
    // `more`, bytes may follow that are not read yet: whether it still can.
    bool (*signature)(std::span<const uint8_t> head, bool more);
    // A decoder opened on the header, for the formats whose rows can be
    // decoded in order; null for icons and metafiles...
    std::unique_ptr<PictureDecoder> (*open)(const ByteSource &source);
    // ...which are read whole.
    std::unique_ptr<Picture> (*read)(const ByteSource &source);
};

// The most bytes a signature looks at: an enhanced metafile's " EMF" ends at 44.
constexpr size_t SignatureBytes = 44;

// The registered picture formats, in the order of registration.
const std::array<PictureFormat, 9> &PictureFormatTable();

// The text from the last dot to the end, dot included, provided no "/"
// follows the dot; otherwise empty.
std::string fileExtension(const std::string &path);

// The table row for `extension` (without its dot), looked up from the last
// row to the first with full Unicode lower-casing; null when none matches.
const PictureFormat *findPictureFormat(const std::string &extension);

// The table row whose signature the start of `source` carries, for a stream
// without a name (standard input) or a name that does not decide (.tif);
// null when no row's does.
const PictureFormat *recogniseContent(const ByteSource &source);

// Whether `head`, the first bytes of a stream with more to come, can still
// begin some row's signature: a stream that cannot is refused at once.
bool mayBeginPicture(std::span<const uint8_t> head);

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
