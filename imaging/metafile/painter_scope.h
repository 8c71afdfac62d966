#pragma once

#include <QPainter>
#include <QRegion>

namespace imaging::metafile {

// The painter's composition mode and clip for one drawing call. Each call
// sets its own; leaving, on whatever path, puts back plain painting over the
// whole raster, so that no raster operation or clip lingers into the next call.
class PainterScope {
public:
    PainterScope(QPainter &painter, const QRegion &clip,
                 QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver)
        : painter_(painter)
    {
        painter_.setCompositionMode(mode);
        painter_.setClipRegion(clip);
    }
    ~PainterScope()
    {
        painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The whole raster, not setClipping(false): the raster engine keeps a
        // disabled clip's data and would then ignore the next clip set.
        painter_.setClipRect(painter_.viewport());
    }
    PainterScope(const PainterScope &) = delete;
    PainterScope &operator=(const PainterScope &) = delete;

    // Narrows the drawing to `clip` (target pixels) for the rest of the call.
    void clipTo(const QRegion &clip) { painter_.setClipRegion(clip); }

private:
    QPainter &painter_;
};

} // namespace imaging::metafile
