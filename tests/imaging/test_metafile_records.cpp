// Drawing records checked pixel by pixel against the reference renderer's
// pictures of the same files (tests/data/metafile/records/).
#include "test_metafile_record_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace imaging;
using metafile_test::at;
using metafile_test::compose;
using metafile_test::RecordCase;

namespace {

// The picture area of a composed raster.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb operator()(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

Picture pictureOf(const Raster &r, int w, int h)
{
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels.push_back(at(r, x, y));
    return p;
}

Picture reference(const std::string &name, int w, int h)
{
    const std::vector<uint8_t> png =
        testing_support::readBytes(testing_support::dataFile("metafile/records/" + name + ".png"));
    PictureHolder holder;
    holder.assign(readPicture(PictureClass::TPngImage, MemorySource(png.data(), png.size())));
    Raster raster;
    ComposeInto(raster, holder, rgbColor(0, 0, 0));
    return pictureOf(raster, w, h);
}

// Pixels that differ from the reference, the first few named.
int differences(const RecordCase &c, std::string *where)
{
    const Picture want = reference(c.reference.empty() ? c.name : c.reference, c.width, c.height);
    const Picture got = pictureOf(compose(c.bytes), c.width, c.height);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const Rgb a = got(x, y), b = want(x, y);
            if (a == b || std::find(c.ignored.begin(), c.ignored.end(), std::pair{x, y}) != c.ignored.end())
                continue;
            if (++wrong <= 6)
                *where += " (" + std::to_string(x) + "," + std::to_string(y) + ") ours " + std::to_string(a.r) + ","
                          + std::to_string(a.g) + "," + std::to_string(a.b) + " reference " + std::to_string(b.r) + ","
                          + std::to_string(b.g) + "," + std::to_string(b.b);
        }
    return wrong;
}

void expectReference(const std::vector<RecordCase> &cases)
{
    for (const RecordCase &c : cases) {
        std::string where;
        EXPECT_EQ(differences(c, &where), 0) << c.name << ":" << where;
    }
}

} // namespace

TEST(MetafileRecords, PaletteBrushesTakeTheColoursOfThePaletteSelected)
{
    // Entries changed and added after the palette is made, in both kinds.
    expectReference(
        {metafile_test::paletteBrush(), metafile_test::paletteBrushWmf(false), metafile_test::paletteBrushWmf(true)});
}

TEST(MetafileRecords, RasterOperationsTakeEachPixelOfARectangleOnce)
{
    // The pen's pixels take the pen's result on what was there, the brush
    // fills only the pixels inside them: with a three-pixel pen, and in a
    // Windows metafile with the default pen.
    expectReference({metafile_test::widePenRop2(), metafile_test::defaultPenRop2Wmf()});
}

TEST(MetafileRecords, RasterOperationsTakeEachPixelOfOtherShapesOnce)
{
    // Ellipse, polygon, polyline, round rectangle, pie, chord and both path
    // strokes, with a three-pixel pen under XOR, MASKPENNOT and NOT. Our
    // wide outlines differ from the reference's by a pixel here and there
    // (the shape of a wide ellipse, of joins), so each cell is held to the
    // reference's colours, and each pixel to a copy of the same shapes: where
    // the copy has the pen, the pen's result on the ground; where it has the
    // brush alone, the brush's; elsewhere the ground as it was.
    const RecordCase c = metafile_test::widePenRop2Shapes();
    const auto got = pictureOf(compose(c.bytes), c.width, c.height);
    const auto want = reference(c.name, c.width, c.height);
    const auto colours = [](const auto &p, int left, int top) {
        std::vector<uint32_t> set;
        for (int y = top; y < top + 20; ++y)
            for (int x = left; x < left + 24; ++x)
                set.push_back(uint32_t{p(x, y).r} << 16 | uint32_t{p(x, y).g} << 8 | p(x, y).b);
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        return set;
    };
    for (int top = 0; top < c.height; top += 20)
        for (int left = 0; left < c.width; left += 24)
            EXPECT_EQ(colours(got, left, top), colours(want, left, top)) << "cell at " << left << "," << top;

    const auto copy = pictureOf(compose(metafile_test::widePenRop2Shapes({13, 13, 13}).bytes), c.width, c.height);
    const auto ground = pictureOf(compose(metafile_test::widePenRop2Shapes({11, 11, 11}).bytes), c.width, c.height);
    const Rgb pen{0, 128, 255}, brush{128, 128, 128};
    const auto result = [](int column, uint8_t p, uint8_t d) {
        switch (column) {
        case 0: return static_cast<uint8_t>(p ^ d);  // XORPEN
        case 1: return static_cast<uint8_t>(p & ~d); // MASKPENNOT
        default: return static_cast<uint8_t>(~d);    // NOT
        }
    };
    int pens = 0, wrong = 0;
    std::string where;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const Rgb d = ground(x, y), drawn = copy(x, y);
            Rgb expected = d;
            if (drawn == pen || drawn == brush) {
                const int column = x / 24;
                expected = {result(column, drawn.r, d.r), result(column, drawn.g, d.g), result(column, drawn.b, d.b)};
                pens += drawn == pen;
            }
            if (got(x, y) != expected && ++wrong <= 4)
                where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
    EXPECT_GT(pens, 1500);
    EXPECT_EQ(wrong, 0) << where;

    // A dashed three-pixel pen over an opaque background, under XOR: the
    // dashes and the gaps between them each once, against a copy.
    using namespace metafile_test::cases;
    const auto dashed = [](uint32_t mode) {
        metafile_test::Emf emf = metafile_test::canvas();
        emf.brush(1, White).select(1).nullPen().rect(0, 0, 101, 51);
        emf.u32Record(metafile_test::emr::SetBkMode, 2).u32Record(metafile_test::emr::SetBkColor, Yellow);
        extPen(emf, 2, 0x10000 | 0x200 | 1, 3, Azure); // geometric, flat ends, dashed
        emf.select(2).u32Record(metafile_test::emr::SetRop2, mode);
        emf.polygon16({{10, 10}, {90, 10}, {90, 40}, {50, 20}, {10, 40}}, metafile_test::emr::Polyline16);
        return compose(emf.bytes());
    };
    const Raster dashCopy = dashed(13), dashXor = dashed(7);
    int dashes = 0, gaps = 0;
    wrong = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const Rgb drawn = at(dashCopy, x, y);
            dashes += drawn == pen;
            gaps += drawn == Rgb{255, 255, 0};
            const Rgb expected = drawn == pen ? Rgb{255, 127, 0} : drawn == Rgb{255, 255, 0} ? Rgb{0, 0, 255} : drawn;
            wrong += at(dashXor, x, y) != expected;
        }
    EXPECT_GT(dashes, 100);
    EXPECT_GT(gaps, 50);
    EXPECT_EQ(wrong, 0);
}

TEST(MetafileRecords, RasterOperationsTakeEachPixelOfAnOpaqueHatchOnce)
{
    // The hatch's lines take the mode with the brush's colour, the gaps
    // between them with the background colour, each pixel once: held to a
    // copy of the same fills over green.
    using namespace metafile_test::cases;
    const auto hatched = [](uint32_t mode, bool ground) {
        metafile_test::Emf emf = metafile_test::canvas();
        emf.brush(1, Green).select(1).nullPen().rect(0, 0, 101, 51);
        if (ground)
            return compose(emf.bytes());
        emf.u32Record(metafile_test::emr::SetBkMode, 2).u32Record(metafile_test::emr::SetBkColor, Yellow);
        emf.brush(2, Azure, 2, 5).select(2).u32Record(metafile_test::emr::SetRop2, mode); // diagonal cross
        emf.rect(5, 5, 45, 45).polygon16({{50, 5}, {95, 10}, {70, 45}}, metafile_test::emr::Polygon16);
        return compose(emf.bytes());
    };
    const Raster ground = hatched(13, true), copy = hatched(13, false);
    const Rgb lines{0, 128, 255}, gaps{255, 255, 0};
    struct Mode {
        uint32_t code;
        uint8_t (*result)(uint8_t p, uint8_t d);
    };
    const Mode modes[] = {
        {7, [](uint8_t p, uint8_t d) { return static_cast<uint8_t>(p ^ d); }},  // XORPEN
        {5, [](uint8_t p, uint8_t d) { return static_cast<uint8_t>(p & ~d); }}, // MASKPENNOT
        {1, [](uint8_t, uint8_t) { return uint8_t{0}; }},                       // BLACK
    };
    for (const Mode &m : modes) {
        const Raster got = hatched(m.code, false);
        int painted[2] = {0, 0}, wrong = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) {
                const Rgb drawn = at(copy, x, y), d = at(ground, x, y);
                Rgb expected = drawn;
                if (drawn == lines || drawn == gaps) {
                    ++painted[drawn == gaps];
                    expected = {m.result(drawn.r, d.r), m.result(drawn.g, d.g), m.result(drawn.b, d.b)};
                }
                wrong += at(got, x, y) != expected;
            }
        EXPECT_GT(painted[0], 200) << m.code;
        EXPECT_GT(painted[1], 1000) << m.code;
        EXPECT_EQ(wrong, 0) << "mode " << m.code;
    }
}

TEST(MetafileRecords, FloodFillsTakeThePixelsJoinedToTheStart)
{
    // Inside a box and an ellipse up to a red border (never through a
    // diagonal step), out through a gap over the white, over a surface
    // colour with a hatched brush, and nothing from a pixel of another
    // colour; FLOODFILL and both modes of EXTFLOODFILL in a Windows metafile.
    expectReference({metafile_test::floodFill(), metafile_test::floodFillWmf()});
}

TEST(MetafileRecords, MaskBlitsChooseTheirOperationByTheMask)
{
    // Four pairs of foreground and background operations through a round
    // mask: source and destination, the other way, XOR and pattern, source
    // and inverted destination.
    expectReference({metafile_test::maskBlt()});
}

TEST(MetafileRecords, TurnedBlitsLandAsTheReferenceTurnsThem)
{
    // Quarter turns: MASKBLT with three operation pairs and a BITBLT by
    // SRCINVERT, each keeping the start pixel of an axis that runs back.
    expectReference({metafile_test::maskBltTurned()});

    // Other angles, where the reference squeezes a bitmap into the box of two
    // of its corners: a masked blit lands on the pixels a blit of its source
    // takes, the mask choosing the operation on each.
    using namespace metafile_test::cases;
    const Dib source = metafile_test::maskSource();
    const Dib allSet = dibIndexed(16, 16, 1, {Black, White}, false, [](int, int) { return 1; });
    const auto picture = [&](int kind) {
        metafile_test::Emf emf = metafile_test::canvas();
        ground(emf, 100, 50, 50);
        emf.brush(3, Yellow).select(3);
        metafile_test::turnAbout(emf, 0.866f, 0.5f, 30, 25);
        if (kind == 0) {
            testing_support::Bytes b;
            b.raw(box(0, 0, 0, 0).v).i32(22).i32(17).i32(16).i32(16).u32(0xCC0020).i32(0).i32(0);
            b.raw(identityXform().v).u32(White).u32(0);
            b.u32(100).u32(static_cast<uint32_t>(source.info.v.size()));
            b.u32(100 + static_cast<uint32_t>(source.info.v.size())).u32(static_cast<uint32_t>(source.bits.size()));
            emf.record(metafile_test::emr::BitBlt, b.raw(source.info.v).raw(source.bits));
        } else {
            metafile_test::maskBltRecord(emf, 22, 17, kind == 1 ? 0xAACC0020 : 0xF0CC0000, source,
                                         kind == 1 ? allSet : metafile_test::roundMask());
        }
        return compose(emf.bytes());
    };
    const Raster blit = picture(0), masked = picture(1), round = picture(2);
    const Raster ground = [] {
        metafile_test::Emf emf = metafile_test::canvas();
        metafile_test::cases::ground(emf, 100, 50, 50);
        return compose(emf.bytes());
    }();
    int landed = 0, copied = 0, patterned = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool onBitmap = at(blit, x, y) != at(ground, x, y);
            landed += onBitmap;
            EXPECT_EQ(at(masked, x, y), at(blit, x, y)) << x << "," << y;
            if (!onBitmap) {
                EXPECT_EQ(at(round, x, y), at(ground, x, y)) << x << "," << y;
                continue;
            }
            copied += at(round, x, y) == at(blit, x, y);
            patterned += at(round, x, y) == (Rgb{255, 255, 0});
        }
    EXPECT_GT(landed, 200);
    EXPECT_GT(copied, 100);
    EXPECT_GT(patterned, 40);
    EXPECT_EQ(copied + patterned, landed);
}

TEST(MetafileRecords, ShrinkingBlitsMergePixelsByTheStretchMode)
{
    // AND, OR and the pixel kept, by STRETCHDIBITS and STRETCHBLT, and in a
    // Windows metafile by DIBSTRETCHBLT and STRETCHDIB.
    expectReference({metafile_test::stretchModes(), metafile_test::stretchModesWmf()});

    // HALFTONE, which the reference does not do: the average of the pixels
    // each destination pixel stands for.
    using namespace metafile_test::cases;
    const Dib d = dib24(4, 2, [](int x, int y) { return x < 2 ? (x + y) % 2 ? White : Black : Red; });
    const auto info = static_cast<uint32_t>(d.info.v.size()), bits = static_cast<uint32_t>(d.bits.size());
    metafile_test::Emf emf = metafile_test::canvas();
    emf.u32Record(SetStretchBltMode, 4);
    testing_support::Bytes s;
    s.raw(box(0, 0, 0, 0).v).i32(10).i32(10).i32(0).i32(0).i32(4).i32(2);
    s.u32(80).u32(info).u32(80 + info).u32(bits).u32(0).u32(0xCC0020).i32(2).i32(1);
    emf.record(metafile_test::emr::StretchDiBits, s.raw(d.info.v).raw(d.bits));
    const Raster r = compose(emf.bytes());
    EXPECT_EQ(at(r, 10, 10), (Rgb{128, 128, 128}));
    EXPECT_EQ(at(r, 11, 10), (Rgb{255, 0, 0}));
}

TEST(MetafileRecords, MiterLimitsBevelJoinsWhoseMiterIsLongerThanTheLimit)
{
    // The limit is the miter's length over the pen's width: 1.41 for a right
    // angle, 2.54 for the 46 degree join. The reference renderer draws no
    // pen of the extended record, so this follows the documents: the tip
    // pixels of each join are there when it is mitred and not when bevelled.
    struct Case {
        float limit;
        bool rightAngleMitred, sharpMitred;
    };
    for (const Case &c : {Case{1, false, false}, Case{2, true, false}, Case{10, true, true}}) {
        using namespace metafile_test::cases;
        metafile_test::Emf emf = metafile_test::canvas();
        extPen(emf, 2, 0x10000 | 0x2000 | 0x200, 8, Blue);
        emf.select(2).record(SetMiterLimit, testing_support::Bytes().u32(floatBits(c.limit)));
        emf.polygon16({{6, 34}, {20, 20}, {34, 34}, {40, 20}, {46, 34}}, metafile_test::emr::Polyline16);
        const Raster r = compose(emf.bytes());
        const Rgb blue{0, 0, 255};
        EXPECT_EQ(at(r, 20, 16) == blue, c.rightAngleMitred) << c.limit;
        EXPECT_EQ(at(r, 20, 18), blue) << c.limit;
        EXPECT_EQ(at(r, 40, 15) == blue, c.sharpMitred) << c.limit;
        EXPECT_EQ(at(r, 40, 19), blue) << c.limit;
    }
}

TEST(MetafileRecords, AWidenedPathIsTheAreaItsStrokePaints)
{
    // A closed figure and an open one widened by a seven-pixel pen and
    // filled by the winding rule take the pixels the same pen's stroke takes.
    // (Under the alternate rule the outline's overlaps at joins stay empty,
    // as the reference draws them: see the widening cases against it.)
    using namespace metafile_test::cases;
    for (bool closed : {true, false}) {
        metafile_test::Emf widened = metafile_test::canvas(), stroked = metafile_test::canvas();
        for (metafile_test::Emf *emf : {&widened, &stroked}) {
            emf->brush(1, White).select(1).nullPen().rect(0, 0, 101, 51);
            emf->pen(2, 0, 7, Green).select(2).brush(3, Green).select(3);
            emf->record(metafile_test::emr::BeginPath).pointRecord(metafile_test::emr::MoveTo, 10, 8);
            emf->pointRecord(metafile_test::emr::LineTo, 40, 10).pointRecord(metafile_test::emr::LineTo, 20, 40);
            if (closed)
                emf->record(metafile_test::emr::CloseFigure);
            emf->record(metafile_test::emr::EndPath);
        }
        widened.u32Record(metafile_test::emr::SetPolyFillMode, 2)
            .record(WidenPath)
            .nullPen()
            .record(metafile_test::emr::FillPath, box(0, 0, 0, 0));
        stroked.record(metafile_test::emr::StrokePath, box(0, 0, 0, 0));
        const Raster a = compose(widened.bytes()), b = compose(stroked.bytes());
        int green = 0, wrong = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) {
                green += at(b, x, y) == Rgb{0, 255, 0};
                wrong += at(a, x, y) != at(b, x, y);
            }
        EXPECT_GT(green, 300) << closed;
        EXPECT_EQ(wrong, 0) << closed;
    }
}

// Writes every case for the reference program, as NN_name.emf / .wmf into
// ZANQUIL_METAFILE_CASES; each fixture is that file drawn at the case's size:
//   WINEDEBUG=-all wine gdiref.exe NN_name.emf W H out.ppm
//   convert out.ppm -strip PNG24:tests/data/metafile/records/name.png
TEST(MetafileRecords, DISABLED_WriteCases)
{
    const char *dir = std::getenv("ZANQUIL_METAFILE_CASES");
    ASSERT_NE(dir, nullptr);
    using namespace metafile_test;
    const std::vector<RecordCase> all = {widePenRop2(),   widePenRop2Shapes(),    defaultPenRop2Wmf(),
                                         paletteBrush(),  paletteBrushWmf(false), paletteBrushWmf(true),
                                         floodFill(),     floodFillWmf(),         maskBlt(),
                                         maskBltTurned(), stretchModes(),         stretchModesWmf()};
    for (size_t i = 0; i < all.size(); ++i)
        writeReferenceCase(dir, i, all[i].name, all[i].bytes, all[i].wmf ? ".wmf" : ".emf");
}
