#pragma once

// Symbol fonts give their characters as 8-bit codes of their own, not as
// Unicode. We have none of those fonts, so their codes become the Unicode
// characters they stand for, drawn by a face that has them.
#include <QString>

#include <cstdint>

namespace imaging::metafile {

enum class SymbolFace { None, Symbol, Wingdings, Wingdings2, Wingdings3, Webdings };

// Which code table a font's text is in: the dingbat faces by name, whatever
// character set they claim; any other font of the symbol character set has
// the standard Symbol encoding.
SymbolFace symbolFaceOf(const QString &face, uint8_t charset);

// Codes 0x20-0xFF (also as 0xF020-0xF0FF) to Unicode; other text stays as it
// is. A code its face has no character for is left blank.
QString symbolCodesToUnicode(const QString &text, SymbolFace face);

} // namespace imaging::metafile
