#include "surface.h"

#include "drawing_work.h"

#include <algorithm>
#include <cstring>

// The drawing itself lives by concern: pens.cpp, fills.cpp, lines.cpp,
// box_shapes.cpp, paths.cpp, text.cpp, blits.cpp and gradients.cpp.

namespace imaging::metafile {

namespace {

// Rasters up to this size are drawn on a 32-bit copy (4 bytes a pixel more).
constexpr double MaxCopiedPixels = 16 << 20;

} // namespace

Surface::Surface(Raster &raster)
    : raster_(raster), budget_(std::max(WorkPerRasterPixel * raster.width() * raster.height(), MinimumWork))
{
    // The painter is many times faster on 32-bit pixels than on the raster's
    // 24-bit ones, so rasters of moderate size are drawn on a 32-bit copy.
    const double pixels = double(raster.width()) * raster.height();
    wide_ = pixels <= MaxCopiedPixels;
    const QImage narrow(raster.row(0), raster.width(), raster.height(), static_cast<qsizetype>(raster.stride()),
                        QImage::Format_RGB888);
    if (wide_) {
        // Qt's own conversions: several times faster than a loop of ours.
        image_ = narrow.convertToFormat(QImage::Format_RGB32);
        wide_ = !image_.isNull();
    }
    if (!wide_)
        image_ = QImage(raster.row(0), raster.width(), raster.height(), static_cast<qsizetype>(raster.stride()),
                        QImage::Format_RGB888);
    painter_.begin(&image_);
    // Shapes, clip edges and stretched bitmaps take whole pixels, as the
    // classic graphics interface draws them; only glyphs keep smooth edges.
    painter_.setRenderHints(QPainter::TextAntialiasing);
}

Surface::~Surface()
{
    painter_.end();
    if (!wide_)
        return;
    // Without memory for Qt's converted copy the loop below does it.
    const QImage narrow = image_.convertToFormat(QImage::Format_RGB888);
    if (!narrow.isNull()) {
        const auto rowBytes = static_cast<size_t>(raster_.width()) * 3;
        for (int y = 0; y < raster_.height(); ++y)
            std::memcpy(raster_.row(y), narrow.constScanLine(y), rowBytes);
        return;
    }
    for (int y = 0; y < raster_.height(); ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(image_.constScanLine(y));
        uint8_t *dst = raster_.row(y);
        for (int x = 0; x < raster_.width(); ++x, dst += 3) {
            dst[0] = static_cast<uint8_t>(qRed(src[x]));
            dst[1] = static_cast<uint8_t>(qGreen(src[x]));
            dst[2] = static_cast<uint8_t>(qBlue(src[x]));
        }
    }
}

Surface::Pixel Surface::readPixel(int x, int y) const
{
    const uchar *line = image_.constScanLine(y);
    if (wide_) {
        const QRgb c = reinterpret_cast<const QRgb *>(line)[x];
        return {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c))};
    }
    const uchar *p = line + static_cast<size_t>(x) * 3;
    return {p[0], p[1], p[2]};
}

void Surface::writePixel(int x, int y, Pixel c)
{
    uchar *line = image_.scanLine(y);
    if (wide_) {
        reinterpret_cast<QRgb *>(line)[x] = qRgb(c[0], c[1], c[2]);
        return;
    }
    uchar *p = line + static_cast<size_t>(x) * 3;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

bool Surface::charge(double pixels)
{
    if (spent_ || !(work_ + pixels <= budget_)) {
        spent_ = true;
        return false;
    }
    work_ += pixels;
    return true;
}

} // namespace imaging::metafile
