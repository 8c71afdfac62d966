#pragma once

#include "picture.h"

#include <memory>
#include <string>

namespace imaging {

// The loaded picture and a size of its own: the holder takes the size of each
// picture whose width and height are both above 0 and keeps its own otherwise.
class PictureHolder {
public:
    PictureHolder(int width = 0, int height = 0) : width_(width), height_(height) {}

    // Loads `path`; on failure throws and keeps the picture held before.
    void loadFromFile(const std::string &path);
    void assign(std::unique_ptr<Picture> picture);

    const Picture *picture() const { return picture_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::unique_ptr<Picture> picture_;
    int width_;
    int height_;
};

} // namespace imaging
