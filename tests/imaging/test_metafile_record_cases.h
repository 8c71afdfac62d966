#pragma once

// Metafiles built record by record for drawing records that depend on what
// is already drawn or on state that few files set: raster operations on
// rectangles, palette brushes, flood fills, masked and shrinking blits. Each
// is kept with the reference renderer's picture of it
// (tests/data/metafile/records/NAME.png).
#include "test_metafile_builder.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace metafile_test {

namespace cases {

inline Bytes box(int l, int t, int r, int b) { return Bytes().i32(l).i32(t).i32(r).i32(b); }

inline uint32_t floatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

inline Bytes identityXform()
{
    Bytes b;
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})
        b.u32(floatBits(f));
    return b;
}

// A bottom-up DIB: its BITMAPINFO (header and colour table) and its bits.
struct Dib {
    Bytes info;
    std::vector<uint8_t> bits;
    Bytes packed() const { return Bytes().raw(info.v).raw(bits); }
};

// 24 bits a pixel; `colour(x, y)` is a COLORREF, y from the top.
template <typename F>
Dib dib24(int w, int h, F colour)
{
    Dib d;
    d.info.u32(40).i32(w).i32(h).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    Bytes bits;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(x, y);
            bits.u8(c >> 16 & 0xFF).u8(c >> 8 & 0xFF).u8(c & 0xFF);
        }
        while (bits.v.size() % 4)
            bits.u8(0);
    }
    d.bits = bits.v;
    return d;
}

// 4 or 1 bits a pixel with the colour table given: COLORREFs as RGBQUADs,
// or 16-bit palette indices when `paletteIndices`.
template <typename F>
Dib dibIndexed(int w, int h, int bitCount, const std::vector<uint32_t> &table, bool paletteIndices, F index)
{
    Dib d;
    d.info.u32(40).i32(w).i32(h).u16(1).u16(static_cast<unsigned>(bitCount)).u32(0).u32(0).u32(0).u32(0);
    d.info.u32(static_cast<uint32_t>(table.size())).u32(0);
    for (uint32_t c : table) {
        if (paletteIndices)
            d.info.u16(c);
        else
            d.info.u8(c >> 16 & 0xFF).u8(c >> 8 & 0xFF).u8(c & 0xFF).u8(0);
    }
    while (d.info.v.size() % 4)
        d.info.u8(0);
    Bytes bits;
    for (int y = h - 1; y >= 0; --y) {
        uint32_t acc = 0;
        int used = 0;
        size_t rowStart = bits.v.size();
        for (int x = 0; x < w; ++x) {
            acc = acc << bitCount | (static_cast<uint32_t>(index(x, y)) & ((1u << bitCount) - 1));
            used += bitCount;
            if (used == 8) {
                bits.u8(acc);
                acc = 0;
                used = 0;
            }
        }
        if (used)
            bits.u8(acc << (8 - used));
        while ((bits.v.size() - rowStart) % 4)
            bits.u8(0);
    }
    d.bits = bits.v;
    return d;
}

// EMR_* record numbers used only here.
enum : uint32_t {
    SetStretchBltMode = 21,
    SetBrushOrg = 13,
    SelectObject = 37,
    SelectPalette = 48,
    CreatePalette = 49,
    SetPaletteEntries = 50,
    ResizePalette = 51,
    RealizePalette = 52,
    ExtFloodFill = 53,
    SetMiterLimit = 58,
    WidenPath = 66,
    StretchBlt = 77,
    MaskBlt = 78,
};

// META_* functions used here.
namespace meta {
enum : uint16_t {
    RealizePalette = 0x0035,
    SetPalEntries = 0x0037,
    CreatePalette = 0x00F7,
    SetRop2 = 0x0104,
    SetStretchBltMode = 0x0107,
    ResizePalette = 0x0139,
    DibCreatePatternBrush = 0x0142,
    SelectPalette = 0x0234,
    Ellipse = 0x0418,
    PatBlt = 0x061D,
    FloodFill = 0x0419,
    ExtFloodFill = 0x0548,
    DibStretchBlt = 0x0B41,
    StretchDib = 0x0F43,
};
} // namespace meta

constexpr uint32_t White = 0xFFFFFF, Black = 0, Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000, Yellow = 0x00FFFF,
                   Azure = 0xFF8000, Grey = 0x808080;
constexpr uint32_t NullBrush = 0x80000005;

// EXTCREATEPEN of a solid pen: the record ends with one style entry, as GDI writes it.
inline void extPen(Emf &emf, uint32_t slot, uint32_t style, uint32_t width, uint32_t colour)
{
    emf.record(
        emr::ExtCreatePen,
        Bytes().u32(slot).u32(0).u32(0).u32(0).u32(0).u32(style).u32(width).u32(0).u32(colour).u32(0).u32(0).u32(0));
}

// Every pixel drawn: the picture white with a green band across each row of cells.
inline void ground(Emf &emf, int w, int h, int cellH)
{
    emf.brush(1, White).select(1).nullPen().rect(0, 0, w + 1, h + 1);
    emf.brush(2, Green).select(2);
    for (int y = 0; y < h; y += cellH)
        emf.rect(0, y + cellH / 2, w + 1, y + cellH);
}

} // namespace cases

struct RecordCase {
    RecordCase(std::string n, int w, int h, std::vector<uint8_t> b, bool windows = false, std::string ref = {})
        : name(std::move(n)), width(w), height(h), bytes(std::move(b)), wmf(windows), reference(std::move(ref))
    {
    }
    std::string name;
    int width, height; // pixels
    std::vector<uint8_t> bytes;
    bool wmf = false;
    std::string reference; // the fixture, when not the case's own
    // Pixels left out of the comparison, for a known difference of shape
    // that the case is not about.
    std::vector<std::pair<int, int>> ignored;
};

// A rectangle outlined by a three-pixel pen (0, 128, 255) and filled with
// grey in each of the 16 modes, half over green and half over white. The
// reference's round joins leave out each outer corner pixel, ours take it:
// those are not compared.
inline RecordCase widePenRop2()
{
    using namespace cases;
    Emf emf(9600, 8000, 1000, 1000);
    ground(emf, 96, 80, 20);
    emf.pen(3, 0, 3, Azure).select(3).brush(4, Grey).select(4);
    for (int mode = 1; mode <= 16; ++mode) {
        const int x = (mode - 1) % 4 * 24, y = (mode - 1) / 4 * 20;
        emf.u32Record(emr::SetRop2, static_cast<uint32_t>(mode)).rect(x + 4, y + 4, x + 19, y + 16);
    }
    RecordCase c{"wide_pen_rop2", 96, 80, emf.bytes()};
    for (int mode = 1; mode <= 16; ++mode) {
        const int x = (mode - 1) % 4 * 24, y = (mode - 1) / 4 * 20;
        c.ignored.insert(c.ignored.end(), {{x + 3, y + 3}, {x + 20, y + 3}, {x + 3, y + 17}, {x + 20, y + 17}});
    }
    return c;
}

// Other shapes outlined by a three-pixel pen (0, 128, 255) and filled with
// grey, in a column for each mode given (the fixture's: XOR, MASKPENNOT and
// NOT), half over green and half over white: ellipse, polygon, polyline,
// round rectangle, pie, chord, and paths by STROKEANDFILLPATH (closed) and
// STROKEPATH.
inline RecordCase widePenRop2Shapes(std::array<uint32_t, 3> modes = {7, 5, 6})
{
    using namespace cases;
    Emf emf(7200, 16000, 1000, 1000);
    ground(emf, 72, 160, 20);
    emf.pen(3, 0, 3, Azure).select(3).brush(4, Grey).select(4);
    for (size_t column = 0; column < 3; ++column) {
        const int x = static_cast<int>(column) * 24;
        emf.u32Record(emr::SetRop2, modes[column]);
        emf.ellipse(x + 3, 3, x + 21, 17);
        emf.polygon16({{x + 3, 36}, {x + 12, 23}, {x + 21, 36}, {x + 12, 31}});
        emf.polygon16({{x + 3, 56}, {x + 8, 44}, {x + 14, 56}, {x + 20, 44}, {x + 20, 53}, {x + 3, 46}},
                      emr::Polyline16);
        emf.record(emr::RoundRect, box(x + 3, 63, x + 21, 77).i32(8).i32(6));
        emf.record(emr::Pie, box(x + 3, 83, x + 21, 97).i32(x + 12).i32(83).i32(x + 21).i32(90));
        emf.record(emr::Chord, box(x + 3, 103, x + 21, 117).i32(x + 21).i32(103).i32(x + 3).i32(117));
        for (const uint32_t draw : {emr::StrokeAndFillPath, emr::StrokePath}) {
            const int y = draw == emr::StrokePath ? 140 : 120;
            emf.record(emr::BeginPath).pointRecord(emr::MoveTo, x + 4, y + 4).pointRecord(emr::LineTo, x + 20, y + 6);
            emf.pointRecord(emr::LineTo, x + 6, y + 16).pointRecord(emr::LineTo, x + 18, y + 16);
            if (draw == emr::StrokeAndFillPath)
                emf.record(emr::CloseFigure);
            emf.record(emr::EndPath).record(draw, box(0, 0, 0, 0));
        }
    }
    return {"wide_pen_rop2_shapes", 72, 160, emf.bytes()};
}

// The Windows form: rectangles filled with (0, 128, 255) and outlined by the
// default pen in each of the 16 modes.
inline RecordCase defaultPenRop2Wmf()
{
    using namespace cases;
    Wmf wmf(0, 0, 96, 80, 96);
    // The ground by pattern blits, so that the default pen stays selected.
    wmf.brush(White).select(0).record(meta::PatBlt, Bytes().u32(0xF00021).u16(80).u16(96).u16(0).u16(0));
    wmf.brush(Green).select(1);
    for (int y = 0; y < 80; y += 20)
        wmf.record(meta::PatBlt, Bytes().u32(0xF00021).u16(10).u16(96).u16(y + 10).u16(0));
    wmf.brush(Azure).select(2);
    for (int mode = 1; mode <= 16; ++mode) {
        const int x = (mode - 1) % 4 * 24, y = (mode - 1) / 4 * 20;
        wmf.record(meta::SetRop2, Bytes().u16(static_cast<unsigned>(mode))).rect(x + 4, y + 4, x + 19, y + 16);
    }
    return {"default_pen_rop2_wmf", 96, 80, wmf.bytes(), true};
}

// Palette brushes: a 4-bit 8 x 8 DIB whose colour table holds palette
// indices, filled after the palette is made, changed, grown and changed again.
inline cases::Dib palettePattern()
{
    using namespace cases;
    // Pixel values 0..5 name table entries 0..5, which name palette entries 5..0.
    return dibIndexed(8, 8, 4, {5, 4, 3, 2, 1, 0}, true, [](int x, int y) { return (x / 2 + y / 4 * 3) % 6; });
}

inline Bytes paletteEntries(const std::vector<uint32_t> &colours)
{
    Bytes b;
    for (uint32_t c : colours)
        b.u8(c & 0xFF).u8(c >> 8 & 0xFF).u8(c >> 16 & 0xFF).u8(0);
    return b;
}

inline RecordCase paletteBrush()
{
    using namespace cases;
    Emf emf(4000, 2000, 1000, 1000);
    emf.brush(1, White).select(1).nullPen().rect(0, 0, 41, 21);
    // The brush is made and selected first: its colours come from the palette of the moment it fills.
    const Dib d = palettePattern();
    Bytes p;
    p.u32(3).u32(1).u32(32).u32(static_cast<uint32_t>(d.info.v.size()));
    p.u32(static_cast<uint32_t>(32 + d.info.v.size())).u32(static_cast<uint32_t>(d.bits.size()));
    emf.record(emr::CreateDibPatternBrushPt, p.raw(d.info.v).raw(d.bits)).select(3);
    const std::vector<uint32_t> first = {Red, Green, Blue, Yellow};
    emf.record(CreatePalette, Bytes().u32(2).u16(0x300).u16(4).raw(paletteEntries(first).v));
    emf.record(SelectPalette, Bytes().u32(2)).record(RealizePalette);
    emf.record(SetPaletteEntries, Bytes().u32(2).u32(1).u32(1).raw(paletteEntries({Grey}).v));
    emf.record(ResizePalette, Bytes().u32(2).u32(6));
    emf.record(SetPaletteEntries, Bytes().u32(2).u32(4).u32(2).raw(paletteEntries({Azure, Black}).v));
    emf.rect(2, 2, 38, 18);
    return {"palette_brush", 40, 20, emf.bytes()};
}

// The Windows form. The reference renderer leaves a palette's entries and
// size as they are through SETPALENTRIES and RESIZEPALETTE, which the
// documents apply to the palette selected: `changes` plays those and is
// held to the enhanced form's picture; without them the palette is made
// with its final colours.
inline RecordCase paletteBrushWmf(bool changes)
{
    using namespace cases;
    Wmf wmf(0, 0, 40, 20, 96);
    wmf.brush(White).select(0).pen(5, 0, 0).select(1).rect(0, 0, 41, 21); // slots 0, 1
    const std::vector<uint32_t> first = {Red, Green, Blue, Yellow};
    const std::vector<uint32_t> last = {Red, Grey, Blue, Yellow, Azure, Black};
    wmf.record(meta::CreatePalette,
               Bytes().u16(0x300).u16(changes ? 4 : 6).raw(paletteEntries(changes ? first : last).v));
    // The record holds the palette's index; the reference renderer reads a
    // second word, so both words name it.
    wmf.record(meta::SelectPalette, Bytes().u16(2).u16(2)).record(meta::RealizePalette);
    if (changes) {
        wmf.record(meta::SetPalEntries, Bytes().u16(1).u16(1).raw(paletteEntries({Grey}).v));
        wmf.record(meta::ResizePalette, Bytes().u16(6));
        wmf.record(meta::SetPalEntries, Bytes().u16(4).u16(2).raw(paletteEntries({Azure, Black}).v));
    }
    wmf.record(meta::DibCreatePatternBrush, Bytes().u16(5).u16(1).raw(palettePattern().packed().v)); // slot 3
    wmf.select(3).rect(2, 2, 39, 19); // the pixels of the enhanced form's (2, 2, 38, 18)
    if (changes)
        return {"palette_changes_wmf", 40, 20, wmf.bytes(), true, "palette_brush"};
    return {"palette_brush_wmf", 40, 20, wmf.bytes(), true};
}

// Flood fills: red outlines (a box, an ellipse with diagonal steps, a box
// with a gap) and green areas, filled from inside by the border colour and
// over the surface colour, with solid brushes and then a hatched one.
inline RecordCase floodFill()
{
    using namespace cases;
    Emf emf(9600, 4800, 1000, 1000);
    emf.brush(1, White).select(1).nullPen().rect(0, 0, 97, 49);
    emf.pen(2, 0, 1, Red).select(2).select(NullBrush);
    emf.rect(2, 2, 30, 30).ellipse(34, 2, 62, 30);
    emf.pointRecord(emr::MoveTo, 66, 2).pointRecord(emr::LineTo, 94, 2).pointRecord(emr::LineTo, 94, 30);
    emf.pointRecord(emr::LineTo, 66, 30).pointRecord(emr::LineTo, 66, 20);
    emf.nullPen().brush(3, Green).select(3).rect(2, 34, 40, 46).rect(38, 38, 60, 44).rect(62, 34, 94, 46);
    emf.pen(4, 0, 1, Red).select(4).pointRecord(emr::MoveTo, 10, 20).pointRecord(emr::LineTo, 24, 6);
    emf.brush(5, Blue).select(5);
    emf.record(ExtFloodFill, Bytes().i32(6).i32(24).u32(Red).u32(0));  // border, the box less the line's far side
    emf.record(ExtFloodFill, Bytes().i32(48).i32(16).u32(Red).u32(0)); // border, the ellipse
    emf.brush(7, Azure).select(7);
    emf.record(ExtFloodFill, Bytes().i32(80).i32(10).u32(White).u32(1)); // surface, through the gap: all the white
    emf.u32Record(emr::SetBkMode, 2).u32Record(emr::SetBkColor, Yellow);
    emf.brush(6, Red, 2, 3).select(6);
    emf.record(ExtFloodFill, Bytes().i32(4).i32(40).u32(Green).u32(1)); // surface: the joined green boxes
    emf.record(ExtFloodFill, Bytes().i32(1).i32(1).u32(Green).u32(1));  // surface, not that colour: nothing
    return {"flood_fill", 96, 48, emf.bytes()};
}

inline RecordCase floodFillWmf()
{
    using namespace cases;
    Wmf wmf(0, 0, 96, 48, 96);
    wmf.brush(White).select(0).pen(5, 0, 0).select(1).rect(0, 0, 97, 49); // slots 0, 1
    wmf.pen(0, 1, Red).select(2);                                         // slot 2
    wmf.brush(Green).select(3);                                           // slot 3
    wmf.rect(2, 2, 30, 30);
    wmf.record(meta::Ellipse, Bytes().u16(30).u16(62).u16(2).u16(34));
    wmf.select(1).rect(2, 34, 40, 46).rect(38, 38, 60, 44);
    wmf.brush(Blue).select(4); // slot 4
    wmf.record(meta::FloodFill, Bytes().u32(Red).u16(16).u16(16));
    wmf.record(meta::ExtFloodFill, Bytes().u16(0).u32(Red).u16(16).u16(48));
    wmf.record(meta::ExtFloodFill, Bytes().u16(1).u32(Green).u16(40).u16(4));
    return {"flood_fill_wmf", 96, 48, wmf.bytes(), true};
}

// MASKBLT of a 16 x 16 picture of red and blue squares through a mask of a
// circle-ish blob onto (x, y, 16, 16).
inline cases::Dib maskSource()
{
    using namespace cases;
    return dib24(16, 16, [](int x, int y) { return (x / 4 + y / 4) % 2 ? Red : Blue; });
}

inline cases::Dib roundMask()
{
    using namespace cases;
    return dibIndexed(16, 16, 1, {Black, White}, false, [](int x, int y) {
        const int dx = 2 * x - 15, dy = 2 * y - 15;
        return dx * dx + dy * dy < 200 ? 1 : 0;
    });
}

inline void maskBltRecord(Emf &emf, int x, int y, uint32_t rop4, const cases::Dib &source, const cases::Dib &mask)
{
    using namespace cases;
    const uint32_t offSrc = 128, offSrcBits = offSrc + static_cast<uint32_t>(source.info.v.size());
    const uint32_t offMask = offSrcBits + static_cast<uint32_t>(source.bits.size());
    const uint32_t offMaskBits = offMask + static_cast<uint32_t>(mask.info.v.size());
    Bytes b;
    b.raw(box(0, 0, 0, 0).v).i32(x).i32(y).i32(16).i32(16).u32(rop4).i32(0).i32(0);
    b.raw(identityXform().v).u32(White).u32(0);
    b.u32(offSrc).u32(static_cast<uint32_t>(source.info.v.size()));
    b.u32(offSrcBits).u32(static_cast<uint32_t>(source.bits.size()));
    b.i32(0).i32(0).u32(0);
    b.u32(offMask).u32(static_cast<uint32_t>(mask.info.v.size()));
    b.u32(offMaskBits).u32(static_cast<uint32_t>(mask.bits.size()));
    b.raw(source.info.v).raw(source.bits).raw(mask.info.v).raw(mask.bits);
    emf.record(MaskBlt, b);
}

// Foreground ROP3 in bits 16-23, background ROP3 in bits 24-31.
constexpr uint32_t MaskRops[] = {0xAACC0020 /* source in, destination out */, 0xCCAA0000 /* the other way */,
                                 0xF0660000 /* xor in, pattern out */, 0x55CC0000 /* copy in, inverted out */};

// The foreground and background operations of the record, one pair a cell.
inline RecordCase maskBlt()
{
    using namespace cases;
    Emf emf(9600, 2400, 1000, 1000);
    ground(emf, 96, 24, 24);
    emf.brush(3, Yellow).select(3);
    for (int i = 0; i < 4; ++i)
        maskBltRecord(emf, 4 + 24 * i, 4, MaskRops[i], maskSource(), roundMask());
    return {"mask_blt", 96, 24, emf.bytes()};
}

// A world transform turning about (cx, cy) by the angle whose cosine and sine are c and s.
inline void turnAbout(Emf &emf, float c, float s, float cx, float cy)
{
    emf.xformRecord(emr::SetWorldTransform, c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy);
}

// The same under quarter turns about each cell's middle: MASKBLT turned by
// 90, 180 and 270 degrees, then a BITBLT of the picture by SRCINVERT
// turned by 90.
inline RecordCase maskBltTurned()
{
    using namespace cases;
    Emf emf(9600, 2400, 1000, 1000);
    ground(emf, 96, 24, 24);
    emf.brush(3, Yellow).select(3);
    const float turns[][2] = {{0, 1}, {-1, 0}, {0, -1}};
    for (int i = 0; i < 3; ++i) {
        const int x = 4 + 24 * i;
        turnAbout(emf, turns[i][0], turns[i][1], static_cast<float>(x + 8), 12);
        maskBltRecord(emf, x, 4, MaskRops[i], maskSource(), roundMask());
    }
    turnAbout(emf, 0, 1, 84, 12);
    const Dib source = maskSource();
    Bytes b;
    b.raw(box(0, 0, 0, 0).v).i32(76).i32(4).i32(16).i32(16).u32(0x660046).i32(0).i32(0);
    b.raw(identityXform().v).u32(White).u32(0);
    b.u32(100).u32(static_cast<uint32_t>(source.info.v.size()));
    b.u32(100 + static_cast<uint32_t>(source.info.v.size())).u32(static_cast<uint32_t>(source.bits.size()));
    emf.record(emr::BitBlt, b.raw(source.info.v).raw(source.bits));
    return {"mask_blt_turned", 96, 24, emf.bytes()};
}

// A 12 x 12 DIB shrunk to 5 x 4 in each stretch mode by STRETCHDIBITS and
// STRETCHBLT (rows 0 and 1 of cells): thin black lines on white, thin white
// lines on black, coloured stripes.
inline cases::Dib shrinkSource()
{
    using namespace cases;
    return dib24(12, 12, [](int x, int y) {
        if (y < 4)
            return x % 3 == 1 ? Black : White;
        if (y < 8)
            return x % 3 == 1 ? White : Black;
        return x % 4 == 0 ? Red : x % 4 == 1 ? Green : x % 4 == 2 ? Blue : Yellow;
    });
}

inline RecordCase stretchModes()
{
    using namespace cases;
    Emf emf(4800, 2400, 1000, 1000);
    emf.brush(1, Grey).select(1).nullPen().rect(0, 0, 49, 25);
    const Dib d = shrinkSource();
    const auto info = static_cast<uint32_t>(d.info.v.size()), bits = static_cast<uint32_t>(d.bits.size());
    for (int mode = 1; mode <= 3; ++mode) {
        const int x = 2 + (mode - 1) * 16;
        emf.u32Record(SetStretchBltMode, static_cast<uint32_t>(mode));
        Bytes s;
        s.raw(box(0, 0, 0, 0).v).i32(x).i32(2).i32(0).i32(0).i32(12).i32(12);
        s.u32(80).u32(info).u32(80 + info).u32(bits).u32(0).u32(0xCC0020).i32(5).i32(8);
        emf.record(emr::StretchDiBits, s.raw(d.info.v).raw(d.bits));
        Bytes b;
        b.raw(box(0, 0, 0, 0).v).i32(x).i32(13).i32(7).i32(9).u32(0xCC0020).i32(0).i32(0);
        b.raw(identityXform().v).u32(White).u32(0);
        b.u32(108).u32(info).u32(108 + info).u32(bits).i32(12).i32(12);
        emf.record(StretchBlt, b.raw(d.info.v).raw(d.bits));
    }
    return {"stretch_modes", 48, 24, emf.bytes()};
}

inline RecordCase stretchModesWmf()
{
    using namespace cases;
    Wmf wmf(0, 0, 48, 24, 96);
    wmf.brush(Grey).select(0).pen(5, 0, 0).select(1).rect(0, 0, 49, 25);
    const Bytes dib = shrinkSource().packed();
    for (int mode = 1; mode <= 3; ++mode) {
        const int x = 2 + (mode - 1) * 16;
        wmf.record(meta::SetStretchBltMode, Bytes().u16(static_cast<unsigned>(mode)).u16(0));
        // DIBSTRETCHBLT: rop, source h, w, y, x, destination h, w, y, x, DIB.
        wmf.record(meta::DibStretchBlt,
                   Bytes().u32(0xCC0020).u16(12).u16(12).u16(0).u16(0).u16(8).u16(5).u16(2).u16(x).raw(dib.v));
        // STRETCHDIB: rop, usage, then the same.
        wmf.record(meta::StretchDib,
                   Bytes().u32(0xCC0020).u16(0).u16(12).u16(12).u16(0).u16(0).u16(9).u16(7).u16(13).u16(x).raw(dib.v));
    }
    return {"stretch_modes_wmf", 48, 24, wmf.bytes(), true};
}

} // namespace metafile_test
