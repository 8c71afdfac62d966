#include "surface.h"

#include "drawing_work.h"
#include "error.h"

#include <algorithm>
#include <cstring>

// The drawing itself lives by concern: pens.cpp, fills.cpp, lines.cpp,
// box_shapes.cpp, paths.cpp, text.cpp, blits.cpp and gradients.cpp.

namespace imaging::metafile {

namespace {

// Rasters up to this size are drawn on a 32-bit copy (4 bytes a pixel more).
constexpr double MaxCopiedPixels = 16 << 20;

} // namespace

namespace {

// Rows converted at a time between the raster and its 32-bit copy, so that
// no whole third copy is ever held.
constexpr int ConvertedRows = 64;

// Rows [top, top + count) of `from` into `to`, in `to`'s format, by Qt's
// own conversions (several times faster than a loop of ours).
void convertRows(const uchar *from, qsizetype fromStride, QImage::Format fromFormat, uchar *to, qsizetype toStride,
                 QImage::Format toFormat, int width, int height)
{
    for (int top = 0; top < height; top += ConvertedRows) {
        const int count = std::min(ConvertedRows, height - top);
        const QImage band(from + top * fromStride, width, count, fromStride, fromFormat);
        const QImage converted = band.convertToFormat(toFormat);
        if (converted.isNull())
            throw OutOfResources();
        const auto rowBytes = static_cast<size_t>(std::min(toStride, converted.bytesPerLine()));
        for (int y = 0; y < count; ++y)
            std::memcpy(to + (top + y) * toStride, converted.constScanLine(y), rowBytes);
    }
}

} // namespace

Surface::Surface(Raster &raster)
    : raster_(raster), budget_(std::max(WorkPerRasterPixel * raster.width() * raster.height(), MinimumWork))
{
    // The painter is many times faster on 32-bit pixels than on the raster's
    // 24-bit ones, so rasters of moderate size are drawn on a 32-bit copy
    // when the memory budget has room for it, and on the raster itself when not.
    const int width = raster.width(), height = raster.height();
    const auto narrowStride = static_cast<qsizetype>(raster.stride());
    wide_ = double(width) * height <= MaxCopiedPixels;
    if (wide_) {
        try {
            wideBlock_ = MemoryBlock(pixelBytes(width, height, 4));
            convertRows(raster.row(0), narrowStride, QImage::Format_RGB888, wideBlock_.data(), qsizetype{width} * 4,
                        QImage::Format_RGB32, width, height);
            image_ = QImage(wideBlock_.data(), width, height, qsizetype{width} * 4, QImage::Format_RGB32);
        } catch (const OutOfResources &) {
            wideBlock_ = MemoryBlock();
            wide_ = false;
        }
    }
    if (!wide_)
        image_ = QImage(raster.row(0), width, height, narrowStride, QImage::Format_RGB888);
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
    try {
        convertRows(image_.constBits(), image_.bytesPerLine(), QImage::Format_RGB32, raster_.row(0),
                    static_cast<qsizetype>(raster_.stride()), QImage::Format_RGB888, raster_.width(), raster_.height());
        return;
    } catch (const OutOfResources &) {
        // Without memory for Qt's converted rows the loop below does it.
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
