#include "row_reducer.h"

#include <algorithm>
#include <cstring>

namespace imaging {

int reductionFactor(int width, int height, int maxWidth, int maxHeight)
{
    if (width <= maxWidth && height <= maxHeight)
        return 1;
    // A fit scales both sides by the smaller of maxWidth / width and
    // maxHeight / height; the factor is the whole part of its inverse.
    return std::max({1, width / std::max(maxWidth, 1), height / std::max(maxHeight, 1)});
}

RowReducer::RowReducer(int width, int height, int factor)
    : width_(width), height_(height), factor_(std::max(factor, 1)),
      sums_(static_cast<size_t>((width + factor_ - 1) / factor_) * 3),
      reduced_((width + factor_ - 1) / factor_, (height + factor_ - 1) / factor_)
{
}

void RowReducer::addRow(const uint8_t *rgb)
{
    if (row_ >= height_)
        return;
    const int y = row_ / factor_;
    if (factor_ == 1) {
        std::memcpy(reduced_.row(y), rgb, reduced_.stride());
        ++row_;
        return;
    }
    uint64_t *sum = sums_.data();
    for (int x = 0; x < width_; x += factor_, sum += 3) {
        const int end = std::min(x + factor_, width_);
        for (const uint8_t *p = rgb + static_cast<size_t>(x) * 3; p < rgb + static_cast<size_t>(end) * 3; p += 3) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
    }
    ++row_;
    if (row_ % factor_ != 0 && row_ != height_)
        return;
    // The block row is complete: its averages go out and the sums start again.
    const uint64_t rows = static_cast<uint64_t>(row_ - y * factor_);
    uint8_t *out = reduced_.row(y);
    for (int x = 0, i = 0; x < width_; x += factor_, i += 3) {
        const uint64_t count = rows * static_cast<uint64_t>(std::min(factor_, width_ - x));
        for (int c = 0; c < 3; ++c) {
            uint64_t &s = sums_[static_cast<size_t>(i + c)];
            out[i + c] = static_cast<uint8_t>((s + count / 2) / count);
            s = 0;
        }
    }
}

} // namespace imaging
