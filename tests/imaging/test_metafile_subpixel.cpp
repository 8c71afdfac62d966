// Polygons whose vertices fall between pixels, against the reference
// renderer. The reference's renders of the cases below are stacked in
// tests/data/metafile/subpixel_reference.png, one 40 x 40 picture a case in
// table order; to make it again run tests/corpus/metafile_reference_fixture.sh
// MetafileSubPixel.DISABLED_WriteCases 40 40 tests/data/metafile/subpixel_reference.png
#include "test_metafile_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace imaging;
using metafile_test::compose;
using metafile_test::Emf;
namespace emr = metafile_test::emr;
using testing_support::Bytes;

namespace {

constexpr int Side = 40;
constexpr uint32_t SetGraphicsMode = 98, GmAdvanced = 2;

using Points = std::vector<std::pair<double, double>>;

// A red polygon without a pen, its vertices in pixels; with a scale, given in
// units of 1/scale pixels under a world transform of that scale (0.005 is
// not exact in a float, so whole pixels come out a hair short).
std::vector<uint8_t> polygon(const Points &pixels, float scale = 0)
{
    Emf emf(Side * 100, Side * 100, 1000, 1000);
    std::vector<std::pair<int, int>> points;
    if (scale > 0) {
        emf.u32Record(SetGraphicsMode, GmAdvanced).xformRecord(emr::SetWorldTransform, scale, 0, 0, scale, 0, 0);
        for (auto [x, y] : pixels)
            points.push_back({static_cast<int>(x / scale + 0.5), static_cast<int>(y / scale + 0.5)});
    } else {
        for (auto [x, y] : pixels)
            points.push_back({static_cast<int>(x), static_cast<int>(y)});
    }
    emf.brush(1, 0x0000FF).select(1).nullPen().polygon16(points);
    return emf.bytes();
}

const Points Triangle{{5, 5}, {30, 8}, {12, 30}};
const Points Quad{{2, 20}, {20, 12}, {38, 25}, {15, 38}};
const Points HalfL{{5.5, 5.5}, {20.5, 5.5}, {20.5, 15.5}, {30.5, 15.5}, {30.5, 33.5}, {5.5, 33.5}};
const Points WholeL{{6, 6}, {21, 6}, {21, 16}, {31, 16}, {31, 34}, {6, 34}};

// The cases in fixture order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> cases()
{
    return {{"triangle_scaled", polygon(Triangle, 0.005f)},
            {"quad_scaled", polygon(Quad, 0.005f)},
            {"half_l_scaled", polygon(HalfL, 0.005f)},
            {"whole_l", polygon(WholeL)}};
}

const Raster &referenceRenders()
{
    static const Raster renders = metafile_test::composedReference("metafile/subpixel_reference.png");
    return renders;
}

// Pixels where our red differs from the reference's red in row `row` of the fixture.
int differences(const std::vector<uint8_t> &bytes, int row)
{
    const Raster ours = compose(bytes);
    const Raster &reference = referenceRenders();
    int wrong = 0;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            const bool mine = ours.pixel(x, TopBandHeight + y) == Rgb{255, 0, 0};
            const bool theirs = reference.pixel(x, TopBandHeight + Side * row + y) == Rgb{255, 0, 0};
            wrong += mine != theirs;
        }
    return wrong;
}

} // namespace

TEST(MetafileSubPixel, VerticesCountToASixteenthOfAPixel)
{
    const auto all = cases();
    ASSERT_EQ(referenceRenders().height(), TopBandHeight + Side * static_cast<int>(all.size()));
    // Whole-pixel vertices that a float scale leaves a hair short still fill
    // the reference's pixels: the device's 28.4 fixed point rounds the hair away.
    EXPECT_EQ(differences(all[0].second, 0), 0);
    EXPECT_EQ(differences(all[1].second, 1), 0);
    // Half-pixel vertices stay halves in 28.4, so the pixels whose points lie
    // inside are those of the polygon half a pixel further right and down in
    // whole pixels. The reference rounds each vertex to a whole pixel first
    // (its scaled halves fall just short and round down): a known difference.
    EXPECT_EQ(differences(all[2].second, 3), 0);
    EXPECT_GT(differences(all[2].second, 2), 40);
}

// Writes every case as NN_name.emf into $ZANQUIL_METAFILE_CASES for the
// reference program; run by tests/corpus/metafile_reference_fixture.sh.
TEST(MetafileSubPixel, DISABLED_WriteCases)
{
    const char *dir = std::getenv("ZANQUIL_METAFILE_CASES");
    ASSERT_NE(dir, nullptr);
    const auto all = cases();
    for (size_t i = 0; i < all.size(); ++i) {
        metafile_test::writeReferenceCase(dir, i, all[i].first, all[i].second);
    }
}
