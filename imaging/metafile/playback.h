#pragma once

// What both metafile players share: text decoding, the placement of the
// picture on the raster, colour references, object rules and the guarded
// record loop that bounds the work of one playback.
#include "dc_state.h"
#include "error.h"
#include "metafile.h"
#include "object_table.h"
#include "raster.h"
#include "record_reader.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTransform>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace imaging::metafile {

// Raster operation codes the players use by name.
constexpr uint32_t SRCCOPY = 0x00CC0020;

// A COLORREF: red in the low byte, then green and blue.
inline QColor colorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Text of an 8-bit string in the code page of a character set.
QString decodeAnsi(const uint8_t *bytes, size_t length, uint8_t charset);
// Text of an 8-bit string drawn in the font: a symbol font's codes become
// the Unicode characters they stand for.
QString decodeAnsi(const uint8_t *bytes, size_t length, const Font &font);
// Text of a 16-bit string drawn in the font, the same way.
QString fontText(const QString &text, const Font &font);

// Maps the frame (reference-device pixels) onto the rectangle: its edges on
// the outer edges of the rectangle's first and last pixels.
QTransform frameToTarget(const QRectF &frame, const Rect &rect);
// The part of the rectangle that lies on the raster.
QRect drawableArea(const Raster &raster, const Rect &rect);

// Pixels a bitmap of a record may have at most: a record cannot make us
// allocate beyond what the picture itself could hold.
uint64_t maxRecordPixels(const Raster &raster);
// Pattern brushes are small tiles; larger ones are not kept.
constexpr uint64_t MaxPatternPixels = uint64_t{1} << 20;
// A pattern brush of the decoded bitmap, or a null pattern when it is empty or too large.
QImage patternImage(const std::optional<Image> &image);

// Old-style pens wider than a pixel draw their dashes solid; their caps and joins are round.
Pen penWithWidth(uint32_t style, int width, QColor colour);
// Brush styles other than solid, null and hatched become solid in records that cannot carry a pattern.
Brush plainBrush(uint32_t style, QColor colour, uint32_t hatch);

// Moves the clip region by a logical offset, mapped by `toTarget`.
void offsetClip(DcState &state, const QTransform &toTarget, QPointF offset);

// Plays records from `next` through `play` until either says stop. A record
// whose fields do not fit in it is skipped: its size still says where the
// next one begins. Playback also ends once the surface has spent its budget.
template <class Reader, class Play, class Spent>
void playRecords(Reader &reader, Play &&play, Spent &&spent)
{
    for (size_t count = 0; count < MaxRecords; ++count) {
        const std::optional<Record> record = reader.next();
        if (!record || spent())
            return;
        try {
            if (!play(*record))
                return;
        } catch (const DamagedRecord &) {
            continue;
        } catch (const Error &) {
            return; // what was drawn stays
        }
    }
}

} // namespace imaging::metafile
