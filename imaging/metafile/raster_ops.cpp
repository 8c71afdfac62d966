#include "raster_ops.h"

namespace imaging::metafile {

uint8_t rop2Byte(int code, uint8_t pen, uint8_t dest)
{
    const int t = code - 1;
    return static_cast<uint8_t>(((t & 8) ? pen & dest : 0) | ((t & 4) ? pen & ~dest : 0) | ((t & 2) ? ~pen & dest : 0)
                                | ((t & 1) ? ~pen & ~dest : 0));
}

std::optional<QPainter::CompositionMode> rop2Composition(int code, QColor &colour)
{
    switch (code) {
    case R2_NOP: return std::nullopt;
    case R2_BLACK: colour = Qt::black; return QPainter::CompositionMode_SourceOver;
    case R2_WHITE: colour = Qt::white; return QPainter::CompositionMode_SourceOver;
    default: break;
    }
    if (code < R2_BLACK || code > R2_WHITE)
        return QPainter::CompositionMode_SourceOver;
    // The painter's modes by the truth table they do, in the bit order above
    // (p: pen, d: destination); all-clear and all-set are handled as colours.
    static const QPainter::CompositionMode ByTruthTable[] = {
        QPainter::CompositionMode_SourceOver,          // 0, unused
        QPainter::RasterOp_NotSourceAndNotDestination, // ~p & ~d
        QPainter::RasterOp_NotSourceAndDestination,    // ~p & d
        QPainter::RasterOp_NotSource,                  // ~p
        QPainter::RasterOp_SourceAndNotDestination,    // p & ~d
        QPainter::RasterOp_NotDestination,             // ~d
        QPainter::RasterOp_SourceXorDestination,       // p ^ d
        QPainter::RasterOp_NotSourceOrNotDestination,  // ~(p & d)
        QPainter::RasterOp_SourceAndDestination,       // p & d
        QPainter::RasterOp_NotSourceXorDestination,    // ~(p ^ d)
        QPainter::CompositionMode_Destination,         // d
        QPainter::RasterOp_NotSourceOrDestination,     // ~p | d
        QPainter::CompositionMode_SourceOver,          // p
        QPainter::RasterOp_SourceOrNotDestination,     // p | ~d
        QPainter::RasterOp_SourceOrDestination,        // p | d
        QPainter::CompositionMode_SourceOver,          // 15, unused
    };
    return ByTruthTable[code - 1];
}

uint8_t rop3Byte(uint8_t rop3, uint8_t pattern, uint8_t source, uint8_t dest)
{
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        if (!((rop3 >> i) & 1))
            continue;
        const uint8_t pp = (i & 4) ? pattern : static_cast<uint8_t>(~pattern);
        const uint8_t ss = (i & 2) ? source : static_cast<uint8_t>(~source);
        const uint8_t dd = (i & 1) ? dest : static_cast<uint8_t>(~dest);
        out |= static_cast<uint8_t>(pp & ss & dd);
    }
    return out;
}

bool rop3UsesSource(uint8_t rop3) { return (((rop3 >> 2) ^ rop3) & 0x33) != 0; }

} // namespace imaging::metafile
