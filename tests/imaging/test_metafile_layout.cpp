// The right-to-left layout of SETLAYOUT against the reference renderer. The
// reference's renders of the enhanced metafile cases below are stacked in
// tests/data/metafile/layout_reference.png, one 60 x 40 picture a case in
// table order; to make it again run tests/corpus/metafile_reference_fixture.sh
// MetafileLayout.DISABLED_WriteCases 60 40 tests/data/metafile/layout_reference.png
// The reference does not play the Windows metafile record, so the Windows
// metafile case is held against the render of its enhanced twin.
#include "test_metafile_record_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

using namespace imaging;
using metafile_test::compose;
using metafile_test::Emf;
using metafile_test::InkBox;
using metafile_test::inkBox;
using metafile_test::Wmf;
using metafile_test::cases::floatBits;
namespace emr = metafile_test::emr;
using testing_support::Bytes;

namespace {

constexpr int W = 60, H = 40;
constexpr uint32_t White = 0xFFFFFF, Red = 0x0000FF, Green = 0x00FF00, Black = 0;
constexpr uint32_t SetLayout = 115, BitBlt = 76, StretchBlt = 77, SetDiBitsToDevice = 80, AlphaBlend = 114;
constexpr uint32_t CreateFont = 82, SaveDc = 33, RestoreDc = 34, SetBrushOrg = 13, SetArcDirection = 57;
constexpr uint32_t Rtl = 1, RtlKeepingBitmaps = 9;
constexpr uint32_t SrcCopy = 0xCC0020;

// A W x H picture painted white, so that both sides share the background.
Emf picture()
{
    Emf emf(W * 100, H * 100, 1000, 1000);
    emf.brush(1, White).select(1).nullPen().rect(-1, -1, W + 1, H + 1);
    return emf;
}

// A 4 x 2 bitmap: bottom row red, red, blue, blue; top row green, then black.
Bytes dibInfo() { return Bytes().u32(40).i32(4).i32(2).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0); }
std::vector<uint8_t> dibBits()
{
    return {0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// BITBLT or STRETCHBLT of the bitmap (all of it) onto x, y, w, h.
Emf &blit(Emf &emf, bool stretch, int x, int y, int w, int h)
{
    const uint32_t at = stretch ? 108 : 100;
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).i32(x).i32(y).i32(w).i32(h).u32(SrcCopy).i32(0).i32(0);
    b.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0); // the source's identity transform
    b.u32(0).u32(0).u32(at).u32(40).u32(at + 40).u32(static_cast<uint32_t>(dibBits().size()));
    if (stretch)
        b.i32(4).i32(2);
    return emf.record(stretch ? StretchBlt : BitBlt, b.raw(dibInfo().v).raw(dibBits()));
}

// BITBLT (or STRETCHBLT) by SRCCOPY of all of `d` onto x, y, w, h.
Emf &turnedBlit(Emf &emf, const metafile_test::cases::Dib &d, int x, int y, int w, int h, bool stretch)
{
    const uint32_t at = stretch ? 108 : 100, info = static_cast<uint32_t>(d.info.v.size());
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).i32(x).i32(y).i32(w).i32(h).u32(SrcCopy).i32(0).i32(0);
    b.raw(metafile_test::cases::identityXform().v).u32(0).u32(0);
    b.u32(at).u32(info).u32(at + info).u32(static_cast<uint32_t>(d.bits.size()));
    if (stretch)
        b.i32(16).i32(16);
    return emf.record(stretch ? StretchBlt : BitBlt, b.raw(d.info.v).raw(d.bits));
}

Emf &stretchDibits(Emf &emf, int x, int y, int w, int h)
{
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).i32(x).i32(y).i32(0).i32(0).i32(4).i32(2);
    b.u32(80).u32(40).u32(120).u32(static_cast<uint32_t>(dibBits().size())).u32(0).u32(SrcCopy).i32(w).i32(h);
    return emf.record(emr::StretchDiBits, b.raw(dibInfo().v).raw(dibBits()));
}

Emf &setDibitsToDevice(Emf &emf, int x, int y)
{
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).i32(x).i32(y).i32(0).i32(0).i32(4).i32(2);
    b.u32(76).u32(40).u32(116).u32(static_cast<uint32_t>(dibBits().size())).u32(0).u32(0).u32(2);
    return emf.record(SetDiBitsToDevice, b.raw(dibInfo().v).raw(dibBits()));
}

// ALPHABLEND at a constant alpha of 255.
Emf &alphaBlend(Emf &emf, int x, int y, int w, int h)
{
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).i32(x).i32(y).i32(w).i32(h).u32(0x00FF0000).i32(0).i32(0);
    b.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0);
    b.u32(0).u32(0).u32(108).u32(40).u32(148).u32(static_cast<uint32_t>(dibBits().size())).i32(4).i32(2);
    return emf.record(AlphaBlend, b.raw(dibInfo().v).raw(dibBits()));
}

// FILLRGN of one rectangle in device units with the brush in `slot`.
Emf &fillRegion(Emf &emf, uint32_t slot, int l, int t, int r, int b)
{
    Bytes p;
    p.i32(0).i32(0).i32(0).i32(0).u32(48).u32(slot);
    p.u32(32).u32(1).u32(1).u32(16).i32(l).i32(t).i32(r).i32(b).i32(l).i32(t).i32(r).i32(b);
    return emf.record(emr::FillRgn, p);
}

// CREATEDIBPATTERNBRUSHPT in `slot` of an 8 x 8 pattern: a red column, a
// blue row and green diagonal dots, on white.
Bytes patternBrush(uint32_t slot)
{
    Bytes bits;
    for (int y = 7; y >= 0; --y)
        for (int x = 0; x < 8; ++x) {
            const uint32_t c = x == 0 ? Red : y == 0 ? 0xFF0000 : (x + y) % 5 == 0 ? Green : White;
            bits.u8(c >> 16 & 0xFF).u8(c >> 8 & 0xFF).u8(c & 0xFF);
        }
    const Bytes info = Bytes().u32(40).i32(8).i32(8).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    return Bytes()
        .u32(slot)
        .u32(0)
        .u32(32)
        .u32(40)
        .u32(72)
        .u32(static_cast<uint32_t>(bits.v.size()))
        .raw(info.v)
        .raw(bits.v);
}

// PATCOPY over x, y, w, h: a BITBLT without a bitmap.
Emf &patBlt(Emf &emf, int x, int y, int w, int h)
{
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).i32(x).i32(y).i32(w).i32(h).u32(0xF00021).i32(0).i32(0);
    b.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0);
    return emf.record(BitBlt, b.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0));
}

// A 12-pixel Arial selected.
Emf &arial(Emf &emf)
{
    Bytes font;
    font.u32(9).i32(-12).i32(0).i32(0).i32(0).i32(400).u32(0).u32(0);
    Bytes face;
    for (const char c : std::string("Arial"))
        face.u16(static_cast<uint8_t>(c));
    return emf.record(CreateFont, font.raw(face.pad(64 - face.v.size()).v)).select(9);
}

// EXTTEXTOUTW without advances.
Emf &text(Emf &emf, int x, int y, const std::string &s)
{
    Bytes chars;
    for (const char c : s)
        chars.u16(static_cast<uint8_t>(c));
    chars.pad((4 - chars.v.size() % 4) % 4);
    Bytes b;
    b.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0);
    b.i32(x).i32(y).u32(static_cast<uint32_t>(s.size())).u32(76).u32(0).i32(0).i32(0).i32(0).i32(0).u32(0);
    return emf.record(emr::ExtTextOutW, b.raw(chars.v));
}

struct Window {
    int left, top, right, bottom;
};

// How a case is held to the reference.
enum class Held {
    Exactly,
    ByInk,        // text: by where its ink lies
    AsMirrorOf,   // as the mirror image of the render of `of`, each pixel within a pixel of its own
    WithinAPixel, // each pixel within a pixel of its own in the render
    Turned,       // its middle cells exactly, the quarter turns as the middle ones turned
};

struct LayoutCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<Window> inkWindows = {}; // text: compared by where its ink lies
    Held held = Held::Exactly;
    std::string of = {};
};

// The cases in fixture order. Append only: each is a row of the fixture.
std::vector<LayoutCase> layoutCases()
{
    std::vector<LayoutCase> cases;
    {
        // Shapes, a clip rectangle given in logical units and a region given
        // in device units all mirror.
        Emf e = picture();
        e.u32Record(SetLayout, Rtl);
        e.brush(2, Red).select(2).pen(3, 0, 1, Black).select(3).rect(3, 3, 20, 15);
        e.select(0x80000007).pointRecord(emr::MoveTo, 24, 9).pointRecord(emr::LineTo, 46, 16);
        e.nullPen().brush(5, Green).select(5).polygon16({{4, 20}, {24, 22}, {10, 36}});
        fillRegion(e, 2, 44, 30, 52, 37);
        e.record(emr::IntersectClipRect, Bytes().i32(30).i32(18).i32(45).i32(40));
        e.select(2).rect(28, 20, 56, 28);
        cases.push_back({"rtl_shapes", e.bytes(), {}});
    }
    for (const auto &[name, layout] : {std::pair{"rtl_blits", Rtl}, {"rtl_blits_kept", RtlKeepingBitmaps}}) {
        // Bitmaps mirror with the layout; the blits between device contexts
        // keep their orientation when asked, those given to the device not.
        Emf e = picture();
        e.u32Record(SetLayout, layout);
        blit(e, false, 2, 2, 4, 2);
        blit(e, true, 10, 2, 16, 8);
        stretchDibits(e, 30, 2, 16, 8);
        alphaBlend(e, 10, 14, 16, 8);
        setDibitsToDevice(e, 30, 14);
        stretchDibits(e, 2, 26, 8, -8); // an extent of the file's own mirrored again
        cases.push_back({name, e.bytes(), {}});
    }
    {
        // A string's box mirrors, its glyphs do not: left-aligned text runs
        // leftwards from its mirrored point, right-aligned text rightwards.
        Emf e = picture();
        e.u32Record(SetLayout, Rtl).u32Record(emr::SetBkMode, 1);
        arial(e);
        text(e, 4, 4, "Layout");
        e.u32Record(emr::SetTextAlign, 2);
        text(e, 56, 22, "Mirror");
        cases.push_back({"rtl_text", e.bytes(), {{0, 0, W, 20}, {0, 20, W, H}}, Held::ByInk});
    }
    {
        // A clip set before the layout stays where it was on the device, and
        // restoring a saved state brings its layout back.
        Emf e = picture();
        e.record(emr::IntersectClipRect, Bytes().i32(0).i32(0).i32(30).i32(H));
        e.record(SaveDc).u32Record(SetLayout, Rtl);
        e.brush(2, Red).select(2).rect(2, 4, 40, 12);
        e.record(RestoreDc, Bytes().i32(-1));
        e.brush(3, Green).select(3).rect(2, 20, 40, 28);
        cases.push_back({"rtl_saved", e.bytes(), {}});
    }
    {
        // The enhanced twin of the Windows metafile case below.
        Emf e = picture();
        e.u32Record(SetLayout, RtlKeepingBitmaps);
        e.select(0x80000007).pointRecord(emr::MoveTo, 25, 5).pointRecord(emr::LineTo, 50, 5);
        blit(e, true, 4, 16, 16, 8);
        stretchDibits(e, 30, 16, 16, 8);
        e.brush(4, Red, 2, 3).select(4);
        patBlt(e, 4, 28, 17, 8);
        cases.push_back({"rtl_twin", e.bytes(), {}});
    }
    for (const auto &[name, layout] :
         {std::pair{"ltr_brushes", uint32_t{0}}, {"rtl_brushes", Rtl}, {"rtl_brushes_kept", RtlKeepingBitmaps}}) {
        // Hatches and pattern brushes stay on the device's pixels, neither
        // they nor the brush origin mirrored, in fills and in pattern blits;
        // pattern blits land as the blits between device contexts do. The
        // first case draws the same without the layout.
        Emf e = picture();
        e.u32Record(SetLayout, layout);
        e.record(SetBrushOrg, Bytes().i32(2).i32(1)).u32Record(emr::SetBkColor, 0x00FFFF);
        e.brush(2, Red, 2, 3).select(2).rect(1, 1, 20, 13); // transparent hatch
        e.u32Record(emr::SetBkMode, 2);
        e.brush(3, 0xFF0000, 2, 2).select(3).polygon16({{22, 1}, {39, 3}, {30, 13}}); // opaque hatch
        e.record(emr::CreateDibPatternBrushPt, patternBrush(4)).select(4);
        e.rect(1, 15, 20, 27).polygon16({{42, 15}, {59, 17}, {50, 27}});
        patBlt(e, 1, 29, 18, 10);
        fillRegion(e, 4, 42, 29, 58, 39);
        e.select(2);
        patBlt(e, 22, 29, 18, 10);
        e.select(3);
        patBlt(e, 42, 1, 17, 12);
        cases.push_back({name, e.bytes(), {}});
    }
    for (const auto &[name, layout] : {std::pair{"rtl_mask_blits", Rtl}, {"rtl_mask_blits_kept", RtlKeepingBitmaps}}) {
        // MASKBLT is a blit between device contexts: its bitmap keeps its
        // orientation when the layout asks, as BITBLT's does.
        namespace mc = metafile_test::cases;
        const mc::Dib source = mc::dib24(16, 16, [](int x, int y) {
            return x < 4 ? Red : y < 4 ? Black : (x + y) % 2 ? uint32_t{0xFF0000} : White;
        });
        Emf e = picture();
        e.u32Record(SetLayout, layout).brush(2, 0x00FFFF).select(2);
        metafile_test::maskBltRecord(e, 3, 4, 0xAACC0020, source, metafile_test::roundMask());
        metafile_test::maskBltRecord(e, 30, 20, 0xF0CC0000, source, metafile_test::roundMask());
        cases.push_back({name, e.bytes(), {}});
    }
    // Ellipses, round rectangles, arcs, chords and pies mirror their pixels
    // as blits do, arcs running the other way on the pixels. The reference
    // keeps the arc direction on the pixels, so the right-to-left cases are
    // held to the mirror image of its drawing of the same shapes without the
    // layout.
    struct BoxShapes {
        const char *name;
        bool rtl, pen;
        const char *mirrorOf;
    };
    for (const BoxShapes &c : {BoxShapes{"rtl_box_shapes", true, true, "ltr_box_shapes"},
                               BoxShapes{"rtl_box_shapes_no_pen", true, false, "ltr_box_shapes_no_pen"},
                               BoxShapes{"ltr_box_shapes", false, true, nullptr},
                               BoxShapes{"ltr_box_shapes_no_pen", false, false, nullptr}}) {
        Emf e = picture();
        if (c.rtl)
            e.u32Record(SetLayout, Rtl);
        if (c.pen)
            e.pen(5, 0, 1, Black).select(5);
        e.brush(2, Green).select(2).ellipse(2, 2, 20, 16);
        e.record(emr::RoundRect, Bytes().i32(22).i32(2).i32(39).i32(17).i32(8).i32(6));
        e.record(emr::Arc, Bytes().i32(41).i32(2).i32(58).i32(17).i32(58).i32(9).i32(41).i32(4));
        e.record(emr::Chord, Bytes().i32(2).i32(20).i32(20).i32(37).i32(20).i32(26).i32(2).i32(36));
        e.record(emr::Pie, Bytes().i32(22).i32(20).i32(39).i32(38).i32(39).i32(22).i32(22).i32(33));
        e.ellipse(43, 21, 46, 25).ellipse(48, 21, 57, 38);
        if (c.mirrorOf)
            cases.push_back({c.name, e.bytes(), {}, Held::AsMirrorOf, c.mirrorOf});
        else
            cases.push_back({c.name, e.bytes(), {}});
    }
    for (const auto &[name, layout, direction] : {std::tuple{"ltr_arcs", uint32_t{0}, uint32_t{1}},
                                                  {"ltr_arcs_clockwise", uint32_t{0}, uint32_t{2}},
                                                  {"rtl_arcs", Rtl, uint32_t{1}},
                                                  {"rtl_arcs_clockwise", Rtl, uint32_t{2}}}) {
        // Arcs, chords and pies in either arc direction, with and without
        // the layout; ARCTO and ANGLEARC also show where they leave the
        // current position. Under the layout the whole drawing is the mirror
        // image of the one without (the reference instead keeps the direction
        // on the pixels, and draws ANGLEARC's arc between its mirrored ends).
        // ARCTO and ANGLEARC are drawn as paths, within a pixel of the
        // reference's.
        Emf e = picture();
        e.u32Record(SetLayout, layout).u32Record(SetArcDirection, direction);
        e.pen(5, 0, 1, Black).select(5).brush(2, Green).select(2);
        e.record(emr::Arc, Bytes().i32(2).i32(2).i32(18).i32(18).i32(18).i32(10).i32(2).i32(4));
        e.pointRecord(emr::MoveTo, 21, 2);
        e.record(emr::ArcTo, Bytes().i32(21).i32(2).i32(37).i32(18).i32(37).i32(4).i32(21).i32(14));
        e.pointRecord(emr::LineTo, 38, 2);
        e.record(emr::Chord, Bytes().i32(40).i32(2).i32(57).i32(18).i32(57).i32(6).i32(40).i32(16));
        e.record(emr::Pie, Bytes().i32(2).i32(21).i32(18).i32(38).i32(18).i32(24).i32(4).i32(38));
        e.pointRecord(emr::MoveTo, 22, 38);
        e.record(emr::AngleArc, Bytes().i32(38).i32(29).u32(8).u32(floatBits(30)).u32(floatBits(200)));
        e.pointRecord(emr::LineTo, 58, 38);
        if (layout)
            cases.push_back(
                {name, e.bytes(), {}, Held::AsMirrorOf, direction == 1 ? "ltr_arcs" : "ltr_arcs_clockwise"});
        else
            cases.push_back({name, e.bytes(), {}, Held::WithinAPixel});
    }
    for (const auto &[name, layout, masked] : {std::tuple{"ltr_turned_mask_blits", uint32_t{0}, true},
                                               {"rtl_turned_mask_blits", Rtl, true},
                                               {"rtl_turned_mask_blits_kept", RtlKeepingBitmaps, true},
                                               {"ltr_turned_blits", uint32_t{0}, false},
                                               {"rtl_turned_blits", Rtl, false},
                                               {"rtl_turned_blits_kept", RtlKeepingBitmaps, false}}) {
        // Quarter turns of the world under the layout: MASKBLT through two
        // operation pairs, or BITBLT above STRETCHBLT onto a narrower box,
        // turned by 90, 180 and 270 degrees about each cell's middle. At 90
        // and 270 degrees the reference squeezes the bitmap upright into the
        // box (mirrored, not turned), so there ours is held to its half turn
        // turned a quarter further.
        namespace mc = metafile_test::cases;
        const mc::Dib source = mc::dib24(16, 16, [](int x, int y) {
            return x < 4 ? Red : y < 4 ? Black : (x + y) % 2 ? uint32_t{0xFF0000} : White;
        });
        Emf e = picture();
        e.u32Record(SetLayout, layout).brush(2, 0x00FFFF).select(2);
        const float turns[][2] = {{0, 1}, {-1, 0}, {0, -1}};
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 3; ++i) {
                const int x = 2 + 20 * i, y = 2 + 20 * row;
                metafile_test::turnAbout(e, turns[i][0], turns[i][1], static_cast<float>(x + 8),
                                         static_cast<float>(y + 8));
                if (masked)
                    metafile_test::maskBltRecord(e, x, y, row == 0 ? 0xAACC0020 : 0xF0CC0000, source,
                                                 metafile_test::roundMask());
                else
                    turnedBlit(e, source, x + 2 * row, y, row == 0 ? 16 : 12, 16, row == 1);
            }
        cases.push_back({name, e.bytes(), {}, Held::Turned});
    }
    return cases;
}

// The same drawing as the twin, as a Windows metafile.
std::vector<uint8_t> wmfTwin()
{
    Wmf w(0, 0, W, H, 96);
    w.brush(White).select(0).pen(5, 0, 0).select(1).rect(-1, -1, W + 1, H + 1);
    w.record(0x0149, Bytes().u16(RtlKeepingBitmaps).u16(0));          // SETLAYOUT
    w.pen(0, 1, Black).select(2).yx(0x0214, 25, 5).yx(0x0213, 50, 5); // MOVETO, LINETO
    auto place = [](int x, int y, int wd, int ht) {
        return Bytes()
            .u16(2)
            .u16(4)
            .u16(0)
            .u16(0)
            .u16(static_cast<uint16_t>(ht))
            .u16(static_cast<uint16_t>(wd))
            .u16(static_cast<uint16_t>(y))
            .u16(static_cast<uint16_t>(x));
    };
    w.record(0x0B41, Bytes().u32(SrcCopy).raw(place(4, 16, 16, 8).v).raw(dibInfo().v).raw(dibBits())); // DIBSTRETCHBLT
    w.record(0x0F43,
             Bytes().u32(SrcCopy).u16(0).raw(place(30, 16, 16, 8).v).raw(dibInfo().v).raw(dibBits())); // STRETCHDIB
    w.brush(Red, 2, 3).select(3).record(0x061D, Bytes().u32(0xF00021).u16(8).u16(17).u16(28).u16(4));  // PATBLT
    return w.bytes();
}

const Raster &referenceRenders()
{
    static const Raster renders = metafile_test::composedReference("metafile/layout_reference.png");
    return renders;
}

size_t caseIndex(const std::vector<LayoutCase> &cases, const std::string &name)
{
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].name == name)
            return i;
    ADD_FAILURE() << name;
    return 0;
}

// Row `row` of the fixture, mirrored pixel for pixel when asked.
Rgb referencePixel(size_t row, int x, int y, bool mirrored = false)
{
    return referenceRenders().pixel(mirrored ? W - 1 - x : x, TopBandHeight + H * static_cast<int>(row) + y);
}

// Pixels of ours that differ from row `row` of the fixture (mirrored when
// asked), and where the first ones are. With `nearly`, a pixel counts only
// when neither side has the other's colour within a pixel of it.
int differences(const std::vector<uint8_t> &bytes, size_t row, std::string *where, bool mirrored = false,
                bool nearly = false)
{
    const Raster ours = compose(bytes);
    const auto mine = [&](int x, int y) { return ours.pixel(x, TopBandHeight + y); };
    const auto theirs = [&](int x, int y) { return referencePixel(row, x, y, mirrored); };
    const auto near = [](int x, int y, auto &&image, const Rgb &colour) {
        for (int j = std::max(0, y - 1); j <= std::min(H - 1, y + 1); ++j)
            for (int i = std::max(0, x - 1); i <= std::min(W - 1, x + 1); ++i)
                if (image(i, j) == colour)
                    return true;
        return false;
    };
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Rgb a = mine(x, y), b = theirs(x, y);
            if (a == b || (nearly && near(x, y, theirs, a) && near(x, y, mine, b)))
                continue;
            if (++wrong <= 8)
                *where += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
        }
    return wrong;
}

// For a case of quarter turns: pixels of its middle cells (columns 20 to 39)
// that differ from the fixture, plus those of its upper outer cells that
// differ from the fixture's upper middle cell turned a quarter: clockwise on
// the left with `leftClockwise`, the other way on the right. An axis a turn
// runs back along keeps its start pixel, so the turned cell may lie a pixel
// off either way; the best of those offsets counts.
int turnedDifferences(const std::vector<uint8_t> &bytes, size_t row, bool leftClockwise, std::string *where)
{
    const Raster ours = compose(bytes);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 20; x < 40; ++x)
            if (ours.pixel(x, TopBandHeight + y) != referencePixel(row, x, y) && ++wrong <= 8)
                *where += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
    for (const int centre : {10, 50}) {
        const bool clockwise = (centre == 10) == leftClockwise;
        int best = W * H;
        for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox) {
                int off = 0;
                for (int y = 1; y < 19; ++y)
                    for (int x = centre - 9; x < centre + 9; ++x) {
                        // Twice the offsets from the middle, in whole numbers.
                        const int u = 2 * (x - centre - ox) + 1, v = 2 * (y - 10 - oy) + 1;
                        const int su = clockwise ? v : -v, sv = clockwise ? -u : u;
                        off += ours.pixel(x, TopBandHeight + y)
                               != referencePixel(row, 30 + (su - 1) / 2, 10 + (sv - 1) / 2);
                    }
                best = std::min(best, off);
            }
        if (best > 0)
            *where += "turned cell at " + std::to_string(centre) + ": " + std::to_string(best) + " ";
        wrong += best;
    }
    return wrong;
}

} // namespace

TEST(MetafileLayout, RightToLeftMirrorsTheDevice)
{
    const std::vector<LayoutCase> cases = layoutCases();
    ASSERT_EQ(referenceRenders().height(), TopBandHeight + H * static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string where;
        switch (cases[i].held) {
        case Held::Exactly:
            EXPECT_EQ(differences(cases[i].bytes, i, &where), 0) << cases[i].name << ": " << where;
            break;
        case Held::ByInk: break;
        case Held::AsMirrorOf:
            // ARCTO and ANGLEARC are drawn as paths: a few pixels lie further off.
            EXPECT_LE(differences(cases[i].bytes, caseIndex(cases, cases[i].of), &where, true, true), 4)
                << cases[i].name << ": " << where;
            break;
        case Held::WithinAPixel:
            EXPECT_LE(differences(cases[i].bytes, i, &where, false, true), 4) << cases[i].name << ": " << where;
            break;
        case Held::Turned: {
            // Left of an unmirrored picture lies the 90-degree turn, the half turn turned back a
            // quarter; under the layout the 270-degree one, mirrored, the same; with the
            // bitmap's orientation kept the 270-degree one as it is, the other way.
            const bool kept = cases[i].name.ends_with("_kept");
            EXPECT_EQ(turnedDifferences(cases[i].bytes, i, kept, &where), 0) << cases[i].name << ": " << where;
            break;
        }
        }
    }
    std::string where;
    EXPECT_EQ(differences(wmfTwin(), caseIndex(cases, "rtl_twin"), &where), 0) << "wmf: " << where;
}

TEST(MetafileLayout, RightToLeftTextMirrorsItsBoxNotItsGlyphs)
{
    // The two sides draw with different fonts: the ink boxes agree within a
    // few pixels, and a string on the wrong side misses by tens.
    const std::vector<LayoutCase> cases = layoutCases();
    const size_t row = caseIndex(cases, "rtl_text");
    const Raster ours = compose(cases[row].bytes);
    const Raster &reference = referenceRenders();
    auto dark = [](const Rgb &p) { return p.r + p.g + p.b < 3 * 128; };
    for (const Window &w : cases[row].inkWindows) {
        const InkBox want = inkBox(
            w, [&](int x, int y) { return dark(reference.pixel(x, TopBandHeight + H * static_cast<int>(row) + y)); });
        const InkBox got = inkBox(w, [&](int x, int y) { return dark(ours.pixel(x, TopBandHeight + y)); });
        ASSERT_GE(want.right, want.left) << w.top;
        EXPECT_NEAR(got.left, want.left, 4) << w.top;
        EXPECT_NEAR(got.right, want.right, 4) << w.top;
        EXPECT_NEAR(got.top, want.top, 3) << w.top;
        EXPECT_NEAR(got.bottom, want.bottom, 3) << w.top;
    }
}

// Writes every case as NN_name.emf into $ZANQUIL_METAFILE_CASES for the
// reference program; run by tests/corpus/metafile_reference_fixture.sh.
TEST(MetafileLayout, DISABLED_WriteCases)
{
    const char *dir = std::getenv("ZANQUIL_METAFILE_CASES");
    ASSERT_NE(dir, nullptr);
    const auto all = layoutCases();
    for (size_t i = 0; i < all.size(); ++i) {
        metafile_test::writeReferenceCase(dir, i, all[i].name, all[i].bytes);
    }
}
