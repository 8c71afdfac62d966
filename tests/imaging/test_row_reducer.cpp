#include "row_reducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace imaging;

// The factor leaves the picture no smaller than its fit in the view and less
// than twice as large, so a finer scaling finishes from a small raster.
TEST(RowReducer, FactorKeepsThePictureBetweenItsFitAndTwiceThat)
{
    struct Case {
        int width, height, maxWidth, maxHeight, factor;
    };
    const Case cases[] = {
        {30, 20, 960, 600, 1},       // fits
        {960, 600, 960, 600, 1},     // fits exactly
        {1500, 1000, 960, 600, 1},   // fits at less than twice: only the finer scaling
        {12000, 9000, 960, 600, 15}, // the height decides
        {9000, 1000, 960, 600, 9},   // the width decides
        {1, 100000, 960, 600, 166},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const int k = reductionFactor(c.width, c.height, c.maxWidth, c.maxHeight);
        EXPECT_EQ(k, c.factor);
        const double fit = std::min({1.0, double(c.maxWidth) / c.width, double(c.maxHeight) / c.height});
        const int width = (c.width + k - 1) / k, height = (c.height + k - 1) / k;
        EXPECT_GE(width, int(c.width * fit));
        EXPECT_GE(height, int(c.height * fit));
        if (k > 1) {
            EXPECT_LT(width, 2 * c.width * fit + 1);
            EXPECT_LT(height, 2 * c.height * fit + 1);
        }
    }
}

// Each block goes to its rounded average; the blocks at the right and bottom
// edges average only the pixels they cover; a factor of 1 keeps every pixel.
TEST(RowReducer, AveragesBlocksAndTheirCutEdges)
{
    // Red x + 10 y, green 7, blue 255 at the top-left pixel only.
    const int width = 5, height = 3;
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(width * 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = rows[size_t(y)].data() + x * 3;
            p[0] = uint8_t(x + 10 * y);
            p[1] = 7;
            p[2] = x == 0 && y == 0 ? 255 : 0;
        }
    auto reduce = [&](int factor) {
        RowReducer reducer(width, height, factor);
        for (const auto &row : rows)
            reducer.addRow(row.data());
        return reducer.take();
    };

    const Raster halved = reduce(2);
    ASSERT_EQ(halved.width(), 3);
    ASSERT_EQ(halved.height(), 2);
    const Rgb expected[2][3] = {
        {{6, 7, 64}, {8, 7, 0}, {9, 7, 0}},   // 22/4, 30/4, (4+14)/2; blue 255/4
        {{21, 7, 0}, {23, 7, 0}, {24, 7, 0}}, // (20+21)/2, (22+23)/2, 24
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(halved.pixel(x, y), expected[y][x]) << x << "," << y;

    const Raster whole = reduce(1);
    ASSERT_EQ(whole.width(), width);
    ASSERT_EQ(whole.height(), height);
    for (int y = 0; y < height; ++y)
        EXPECT_TRUE(std::equal(rows[size_t(y)].begin(), rows[size_t(y)].end(), whole.row(y)));

    const Raster one = reduce(8); // larger than the picture: one block of all
    ASSERT_EQ(one.width(), 1);
    ASSERT_EQ(one.height(), 1);
    EXPECT_EQ(one.pixel(0, 0), (Rgb{12, 7, 17})); // 180/15, 255/15
}
