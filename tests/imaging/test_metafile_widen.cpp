// WIDENPATH against the reference renderer: the path becomes the outline of
// the pen's stroke, then filled, stroked or made the clip. The reference's
// renders of the cases below are stacked in tests/data/metafile/widen_reference.png,
// one 60 x 40 picture a case in table order; to make it again run
// tests/corpus/metafile_reference_fixture.sh MetafileWiden.DISABLED_WriteCases 60 40
// tests/data/metafile/widen_reference.png
#include "test_metafile_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace imaging;
using metafile_test::compose;
using metafile_test::Emf;
namespace emr = metafile_test::emr;
using testing_support::Bytes;

namespace {

constexpr int W = 60, H = 40;
constexpr uint32_t White = 0xFFFFFF, Red = 0x0000FF, Green = 0x00FF00;
constexpr uint32_t WidenPath = 66, Alternate = 1, Winding = 2, RgnCopy = 5;

// A W x H picture painted white, so that both sides share the background,
// with a green brush and the pen given selected (slot 3).
Emf picture(int penWidth, uint32_t fillMode)
{
    Emf emf(W * 100, H * 100, 1000, 1000);
    emf.brush(1, White).select(1).nullPen().rect(-1, -1, W + 1, H + 1);
    emf.u32Record(emr::SetPolyFillMode, fillMode);
    return emf.brush(2, Green).select(2).pen(3, 0, penWidth, Red).select(3);
}

// An open figure that crosses itself.
Emf &zigzag(Emf &emf)
{
    emf.record(emr::BeginPath).pointRecord(emr::MoveTo, 8, 8).pointRecord(emr::LineTo, 50, 8);
    emf.pointRecord(emr::LineTo, 50, 30).pointRecord(emr::LineTo, 8, 34).pointRecord(emr::LineTo, 40, 20);
    return emf.record(emr::EndPath);
}

// A closed triangle.
Emf &triangle(Emf &emf)
{
    emf.record(emr::BeginPath).polygon16({{10, 6}, {50, 12}, {22, 34}}, emr::Polyline16);
    return emf.record(emr::CloseFigure).record(emr::EndPath);
}

Bytes bounds() { return Bytes().i32(0).i32(0).i32(0).i32(0); }

struct WidenCase {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The cases in fixture order. Append only: each is a row of the fixture.
std::vector<WidenCase> widenCases()
{
    std::vector<WidenCase> cases;
    auto add = [&](const std::string &name, int penWidth, uint32_t fillMode, const std::function<void(Emf &)> &draw) {
        Emf e = picture(penWidth, fillMode);
        draw(e);
        cases.push_back({name, e.bytes()});
    };
    // An open figure's outline runs round both sides: the winding mode fills
    // all it encloses, the alternate mode leaves out where it overlaps.
    add("open_winding", 9, Winding, [](Emf &e) { zigzag(e).record(WidenPath).record(emr::FillPath, bounds()); });
    add("open_alternate", 9, Alternate, [](Emf &e) { zigzag(e).record(WidenPath).record(emr::FillPath, bounds()); });
    // A closed figure's outline is its outer and inner edges: a ring.
    add("closed_ring", 7, Alternate, [](Emf &e) { triangle(e).record(WidenPath).record(emr::FillPath, bounds()); });
    // Stroked and filled with a thinner pen, the outline shows both edges.
    add("stroke_and_fill", 9, Winding, [](Emf &e) {
        triangle(e).record(WidenPath);
        e.select(0x80000007).record(emr::StrokeAndFillPath, bounds());
    });
    // The widened outline as the clip: a ring of the red fill.
    add("clip", 8, Alternate, [](Emf &e) {
        e.record(emr::BeginPath).ellipse(12, 6, 48, 34).record(emr::EndPath).record(WidenPath);
        e.u32Record(emr::SelectClipPath, RgnCopy);
        e.brush(4, Red).select(4).nullPen().rect(0, 0, W, H);
    });
    return cases;
}

const Raster &referenceRenders()
{
    static const Raster renders = metafile_test::composedReference("metafile/widen_reference.png");
    return renders;
}

// Whether pixel (x, y) of `a` has its colour within a pixel of (x, y) in `b`
// (rows from `aTop` and `bTop`).
bool nearby(const Raster &a, int aTop, const Raster &b, int bTop, int x, int y)
{
    const Rgb want = a.pixel(x, aTop + y);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int u = x + dx, v = y + dy;
            if (u >= 0 && u < W && v >= 0 && v < H && b.pixel(u, bTop + v) == want)
                return true;
        }
    return false;
}

} // namespace

TEST(MetafileWiden, WidenedPathsFillStrokeAndClipAsTheReferenceDoes)
{
    // The outline's curves (round joins and ends) are flattened differently
    // on the two sides, so edges may lie a pixel apart: a pixel counts as
    // wrong when the other side has not its colour within a pixel. Where an
    // outline overlaps itself at a join (the alternate mode's holes, the
    // start of a closed curve) the two sides differ by up to 18 pixels. A
    // path left unwidened, or widened two pixels wider, by tens to hundreds.
    const std::vector<WidenCase> cases = widenCases();
    const Raster &reference = referenceRenders();
    ASSERT_EQ(reference.height(), TopBandHeight + H * static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Raster ours = compose(cases[i].bytes);
        const int row = TopBandHeight + H * static_cast<int>(i);
        int wrong = 0;
        std::string where;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (!nearby(ours, TopBandHeight, reference, row, x, y)
                    || !nearby(reference, row, ours, TopBandHeight, x, y))
                    if (++wrong <= 8)
                        where += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
        EXPECT_LE(wrong, 20) << cases[i].name << ": " << where;
    }
}

TEST(MetafileWiden, AOnePixelOldStylePenLeavesThePath)
{
    // The documents: widening needs a geometric pen or an old-style one wider
    // than a device pixel. (The reference widens with any pen.)
    Emf widened = picture(1, Alternate), plain = picture(1, Alternate);
    triangle(widened).record(WidenPath).record(emr::FillPath, bounds());
    triangle(plain).record(emr::FillPath, bounds());
    const Raster a = compose(widened.bytes()), b = compose(plain.bytes());
    int green = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(a.pixel(x, TopBandHeight + y), b.pixel(x, TopBandHeight + y)) << x << "," << y;
            green += a.pixel(x, TopBandHeight + y) == Rgb{0, 255, 0};
        }
    EXPECT_GT(green, 400);
}

// Writes every case as NN_name.emf into $ZANQUIL_METAFILE_CASES for the
// reference program; run by tests/corpus/metafile_reference_fixture.sh.
TEST(MetafileWiden, DISABLED_WriteCases)
{
    const char *dir = std::getenv("ZANQUIL_METAFILE_CASES");
    ASSERT_NE(dir, nullptr);
    const auto all = widenCases();
    for (size_t i = 0; i < all.size(); ++i) {
        metafile_test::writeReferenceCase(dir, i, all[i].name, all[i].bytes);
    }
}
