#pragma once

#include "picture.h"

#include <array>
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

// The extensions a drop accepts, dot included, in the order they are tested.
extern const std::array<std::string_view, 9> AcceptedDropExtensions;

// The text from the last dot to the end, dot included, provided no "/"
// follows the dot; otherwise empty.
std::string fileExtension(const std::string &path);

// The table row for `extension` (without its dot), looked up from the last
// row to the first with full Unicode lower-casing; null when none matches.
const PictureFormat *findPictureFormat(const std::string &extension);

class ByteSource;

// Reads a picture of the given class from `source`.
std::unique_ptr<Picture> readPicture(PictureClass cls, const ByteSource &source);

// The picture class for the path's extension; throws for an unknown one.
PictureClass pictureClassOf(const std::string &path);

// Chooses the reader by the path's extension and reads the file.
std::unique_ptr<Picture> loadPictureFile(const std::string &path);

// The image control that holds the loaded picture. It takes the size of each
// picture whose width and height are both above 0 and keeps its own otherwise.
class PictureHolder {
public:
    PictureHolder(int width = 0, int height = 0) : width_(width), height_(height) {}

    // Loads `path`; on failure throws and keeps the picture held before.
    void loadFromFile(const std::string &path) { assign(loadPictureFile(path)); }
    void assign(std::unique_ptr<Picture> picture);

    const Picture *picture() const { return picture_.get(); }
    // Hands the picture over; the holder keeps its size.
    std::unique_ptr<Picture> release() { return std::move(picture_); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::unique_ptr<Picture> picture_;
    int width_;
    int height_;
};

} // namespace imaging
