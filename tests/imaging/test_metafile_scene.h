#pragma once

// One 96 x 96 enhanced metafile drawing with most record kinds the player
// knows, for a whole-picture comparison with the reference renderer's pixels
// (tests/data/metafile/scene.png). Text is left out: glyphs depend on the
// fonts of the machine.
#include "test_metafile_builder.h"

#include <array>
#include <utility>
#include <vector>

namespace metafile_test {

namespace scene {

inline Bytes box(int l, int t, int r, int b) { return Bytes().i32(l).i32(t).i32(r).i32(b); }

// A 24-bit bottom-up DIB header.
inline Bytes dibHeader(int w, int h)
{
    return Bytes().u32(40).i32(w).i32(h).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
}

// Rows of 24-bit pixels, bottom row first, each padded to 4 bytes; `colour(x, y)` with y from the top.
template <typename F>
std::vector<uint8_t> dibBits(int w, int h, F colour)
{
    Bytes bits;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(x, y);
            bits.u8(c >> 16 & 0xFF).u8(c >> 8 & 0xFF).u8(c & 0xFF);
        }
        while (bits.v.size() % 4)
            bits.u8(0);
    }
    return bits.v;
}

inline Bytes points16(const std::vector<std::pair<int, int>> &pts)
{
    Bytes b;
    for (auto [x, y] : pts)
        b.u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y));
    return b;
}

} // namespace scene

inline std::vector<uint8_t> wholeScene()
{
    using namespace scene;
    using namespace emr;
    const uint32_t White = 0xFFFFFF, Black = 0, Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000, Yellow = 0x00FFFF,
                   Orange = 0x0080FF, Teal = 0x808000, Grey = 0x808080;
    Emf emf(9600, 9600, 1000, 1000);
    // Every pixel drawn: a white ground.
    emf.brush(1, White).select(1).nullPen().rect(0, 0, 97, 97);

    // Lines of several slopes, then a polyline and a bezier.
    emf.pen(2, 0, 0, Black).select(2);
    for (auto [x0, y0, x1, y1] :
         std::vector<std::array<int, 4>>{{2, 2, 30, 9}, {2, 4, 9, 30}, {4, 2, 30, 2}, {30, 4, 12, 20}, {2, 30, 30, 30}})
        emf.pointRecord(MoveTo, x0, y0).pointRecord(LineTo, x1, y1);
    emf.pen(3, 0, 1, Red).select(3);
    emf.record(Polyline16,
               Bytes().raw(box(0, 0, 0, 0).v).u32(5).raw(points16({{34, 2}, {46, 14}, {34, 14}, {46, 2}, {40, 8}}).v));

    // Solid shapes with a one-pixel pen: rectangle, round rectangle, ellipse.
    emf.pen(5, 0, 1, Black).select(5).brush(6, Yellow).select(6);
    emf.rect(70, 2, 80, 12);
    emf.record(RoundRect, box(82, 2, 94, 16).i32(6).i32(6));
    emf.ellipse(70, 14, 81, 23);
    emf.record(Arc, box(82, 18, 94, 30).i32(94).i32(24).i32(82).i32(20));

    // Polygons in both fill modes, and a polypolygon, without a pen.
    emf.nullPen().brush(7, Green).select(7);
    const std::vector<std::pair<int, int>> star = {{2, 46}, {14, 34}, {26, 46}, {2, 38}, {26, 38}};
    emf.record(Polygon16, Bytes().raw(box(0, 0, 0, 0).v).u32(5).raw(points16(star).v));
    emf.u32Record(SetPolyFillMode, 2); // winding
    std::vector<std::pair<int, int>> star2;
    for (auto [x, y] : star)
        star2.emplace_back(x + 28, y);
    emf.record(Polygon16, Bytes().raw(box(0, 0, 0, 0).v).u32(5).raw(points16(star2).v));
    emf.u32Record(SetPolyFillMode, 1);
    emf.select(2); // black pen
    emf.record(PolyPolygon16,
               Bytes()
                   .raw(box(0, 0, 0, 0).v)
                   .u32(2)
                   .u32(7)
                   .u32(4)
                   .u32(3)
                   .raw(points16({{58, 34}, {76, 34}, {76, 48}, {58, 48}, {62, 37}, {72, 37}, {67, 45}}).v));

    // Hatched and pattern brushes.
    emf.u32Record(SetBkMode, 2).u32Record(SetBkColor, Grey); // opaque
    emf.brush(8, Blue, 2, 5).select(8).nullPen().rect(78, 34, 94, 48);
    emf.u32Record(SetBkMode, 1); // transparent
    emf.brush(9, Red, 2, 3).select(9).rect(78, 50, 94, 62);
    {
        const std::vector<uint8_t> bits = dibBits(4, 4, [&](int x, int y) { return (x + y) % 3 ? Teal : Orange; });
        Bytes p;
        p.u32(10).u32(0).u32(32).u32(40).u32(72).u32(static_cast<uint32_t>(bits.size()));
        p.raw(dibHeader(4, 4).v).raw(bits);
        emf.record(CreateDibPatternBrushPt, p).select(10).rect(2, 50, 20, 64);
    }

    // Paths: a closed figure filled, one stroked, one both.
    emf.brush(11, Orange).select(11).pen(12, 0, 1, Blue).select(12);
    emf.record(BeginPath).pointRecord(MoveTo, 24, 50).pointRecord(LineTo, 40, 52).pointRecord(LineTo, 36, 58);
    emf.pointRecord(LineTo, 30, 56).pointRecord(LineTo, 24, 64);
    emf.record(CloseFigure).record(EndPath).record(FillPath, box(0, 0, 0, 0));
    emf.record(BeginPath).pointRecord(MoveTo, 44, 50).pointRecord(LineTo, 56, 62).pointRecord(LineTo, 44, 62);
    emf.record(CloseFigure).record(EndPath).record(StrokePath, box(0, 0, 0, 0));
    emf.record(BeginPath).pointRecord(MoveTo, 58, 50).pointRecord(LineTo, 74, 52).pointRecord(LineTo, 62, 64);
    emf.record(CloseFigure).record(EndPath).record(StrokeAndFillPath, box(0, 0, 0, 0));

    // Clipping: a clip rectangle with a hole, then a region of two rectangles.
    emf.record(SaveDc);
    emf.record(IntersectClipRect, box(4, 68, 28, 92)).record(ExcludeClipRect, box(12, 76, 20, 84));
    emf.brush(13, Blue).select(13).nullPen().ellipse(0, 64, 32, 96);
    emf.record(RestoreDc, Bytes().i32(-1));
    emf.record(SaveDc);
    {
        Bytes data;
        data.u32(32).u32(1).u32(2).u32(32).i32(34).i32(68).i32(54).i32(90);
        for (int v : {34, 68, 54, 76, 40, 76, 48, 90})
            data.i32(v);
        emf.record(ExtSelectClipRgn, Bytes().u32(static_cast<uint32_t>(data.v.size())).u32(5).raw(data.v));
    }
    emf.select(7).rect(30, 66, 60, 94);
    emf.record(RestoreDc, Bytes().i32(-1));

    // Raster operations on what is there: XOR and NOT-COPY fills and lines.
    emf.u32Record(SetRop2, 7).brush(14, Yellow).select(14).nullPen().rect(50, 40, 70, 58);
    emf.u32Record(SetRop2, 4).pen(15, 0, 1, Green).select(15).pointRecord(MoveTo, 2, 58).pointRecord(LineTo, 60, 26);
    emf.u32Record(SetRop2, 13);

    // Blits: a stretched 4 x 4 DIB, a pattern blit and an inverting one.
    {
        const std::vector<uint8_t> bits = dibBits(4, 4, [&](int x, int y) {
            return x == y ? Red : (x + y) % 2 ? Black : Yellow;
        });
        Bytes b;
        b.raw(box(0, 0, 0, 0).v).i32(64).i32(66).i32(0).i32(0).i32(4).i32(4);
        b.u32(80).u32(40).u32(120).u32(static_cast<uint32_t>(bits.size())).u32(0).u32(0xCC0020).i32(12).i32(12);
        emf.record(StretchDiBits, b.raw(dibHeader(4, 4).v).raw(bits));
    }
    auto patBlt = [&](int x, int y, int w, int h, uint32_t rop) {
        Bytes b;
        b.raw(box(0, 0, 0, 0).v).i32(x).i32(y).i32(w).i32(h).u32(rop).i32(0).i32(0);
        for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) {
            uint32_t bitsOf;
            std::memcpy(&bitsOf, &f, 4);
            b.u32(bitsOf);
        }
        b.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
        emf.record(BitBlt, b);
    };
    emf.select(10);
    patBlt(78, 66, 16, 8, 0xF00021);  // PATCOPY
    patBlt(64, 80, 30, 12, 0x550009); // DSTINVERT
    patBlt(70, 44, 20, 10, 0x550009);

    // Objects are deleted and their slots used again.
    emf.select(1).record(DeleteObject, Bytes().u32(3)).record(DeleteObject, Bytes().u32(4));
    emf.record(DeleteObject, Bytes().u32(6)).record(DeleteObject, Bytes().u32(9));
    // XOR ellipse with a pen over what is there
    emf.u32Record(SetRop2, 7).pen(3, 0, 1, Red).select(3).brush(4, Blue).select(4).ellipse(40, 20, 60, 34);
    emf.u32Record(SetRop2, 13);
    // Hatched pattern blits, on the background colour and then on what is there.
    emf.u32Record(SetBkMode, 2).brush(9, Red, 2, 1).select(9);
    patBlt(50, 2, 16, 10, 0xF00021);
    emf.u32Record(SetBkMode, 1).brush(6, Blue, 2, 0).select(6);
    patBlt(72, 4, 20, 10, 0xF00021);

    // A pie over the inverted block.
    emf.select(5).select(1).record(Pie, box(66, 81, 80, 92).i32(80).i32(84).i32(66).i32(83));

    // Single pixels.
    for (int i = 0; i < 8; ++i)
        emf.record(SetPixelV, Bytes().i32(2 + 3 * i).i32(94).u32(i % 2 ? Red : Blue));
    return emf.bytes();
}

} // namespace metafile_test
