/*
 * Replaces the held picture, from a file or directly, and takes its size only when both sides are
 * above zero.
 */
#include "picture_holder.h"

#include "formats.h"

namespace imaging {

void PictureHolder::loadFromFile(const std::string &path) { assign(loadPictureFile(path)); }

void PictureHolder::assign(std::unique_ptr<Picture> picture)
{
    picture_ = std::move(picture);
    // A null or empty picture still replaces the previous one, while the earlier size is kept.
    if (picture_ && picture_->width() > 0 && picture_->height() > 0) {
        width_ = picture_->width();
        height_ = picture_->height();
    }
}

} // namespace imaging
