#pragma once

#include "raster.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace imaging {

// The whole factor by which a width x height picture is reduced for a view
// of at most maxWidth x maxHeight: the largest that leaves the picture no
// smaller than its fit in the view, so a finer scaling can finish the job;
// 1 for a picture that fits already.
int reductionFactor(int width, int height, int maxWidth, int maxHeight);

// Reduces RGB rows as they come, each block of factor x factor pixels to its
// rounded average (blocks at the right and bottom edges average what they
// cover), so that a large picture is reduced without ever being held whole.
// A factor of 1 keeps the rows as they are.
class RowReducer {
public:
    RowReducer(int width, int height, int factor);
    // The next of the `height` rows, width x 3 bytes.
    void addRow(const uint8_t *rgb);
    // The reduced picture, whole once every row is in; the reducer is spent.
    Raster take() { return std::move(reduced_); }

private:
    int width_, height_, factor_;
    int row_ = 0;
    std::vector<uint64_t> sums_; // of the block row in hand, per reduced pixel and channel
    Raster reduced_;
};

} // namespace imaging
