#pragma once

#include "picture.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <vector>

namespace imaging::metafile {

// What the headers of a metafile say, checked when it is loaded.
struct Header {
    enum class Kind { Enhanced, Placeable } kind = Kind::Enhanced;
    int width = 0; // picture size in pixels
    int height = 0;
    // Enhanced: the frame in pixels of the reference device, and that device's pixels per millimetre.
    QRectF frame;
    QPointF pixelsPerMm;
    uint32_t handles = 0;
    // Placeable: the bounding box in metafile units and where the records start.
    QRectF boundingBox;
    size_t firstRecord = 0;
    uint32_t objects = 0;
};

// Reads and checks the headers; throws "Metafile is not valid" when neither
// an enhanced metafile nor a placeable Windows metafile is found.
Header readHeader(const uint8_t *data, size_t size);

// Plays the records into `rect` of `raster`: the frame or bounding box
// mapped onto the rectangle whose corners (left, top) and (right - 1, bottom - 1)
// are both inclusive, drawing clipped to it.
void playEnhanced(const std::vector<uint8_t> &bytes, const Header &header, Raster &raster, const Rect &rect);
void playPlaceable(const std::vector<uint8_t> &bytes, const Header &header, Raster &raster, const Rect &rect);

// The screen the pictures are sized for, and placeable files without a unit use.
constexpr int ScreenPixelsPerInch = 96;

// Largest metafile file we read into memory.
constexpr uint64_t MaxFileSize = uint64_t{256} << 20;
// Records played from one file at most, a bound on the work a hostile file can ask for.
constexpr size_t MaxRecords = 4u << 20;

// Whether any metafile has drawn text in this process, and so started Qt's
// font database.
bool textWasDrawn();

} // namespace imaging::metafile
