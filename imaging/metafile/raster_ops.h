#pragma once

// Raster operations: how a pen, a brush or a source pixel combines with the
// pixel already drawn, bit by bit.
#include <QColor>
#include <QPainter>

#include <cstdint>
#include <optional>

namespace imaging::metafile {

enum Rop2 { R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_NOP = 11, R2_COPYPEN = 13, R2_WHITE = 16 };

// A binary raster operation on the bits of one byte. The operation's code
// less one is its truth table: bit 3 gives the result for pen bit 1 over
// destination bit 1, bit 2 for 1 over 0, bit 1 for 0 over 1, bit 0 for 0 over 0.
uint8_t rop2Byte(int code, uint8_t pen, uint8_t dest);

// The painter's composition mode that does binary raster operation `code`,
// from its truth table; none when the operation leaves the destination as it
// is. Black and white become `colour` drawn as a copy; codes GDI does not
// know draw as a copy.
std::optional<QPainter::CompositionMode> rop2Composition(int code, QColor &colour);

// Ternary raster operations (the third byte of a raster operation code):
// the source, the brush pattern, or the destination as it is.
constexpr uint8_t Rop3SourceCopy = 0xCC, Rop3PatternCopy = 0xF0, Rop3Destination = 0xAA;

// A ternary raster operation on one byte each of pattern, source and
// destination: the code is its truth table, bit (p << 2 | s << 1 | d).
uint8_t rop3Byte(uint8_t rop3, uint8_t pattern, uint8_t source, uint8_t dest);

// Whether a ternary raster operation reads the source.
bool rop3UsesSource(uint8_t rop3);

} // namespace imaging::metafile
