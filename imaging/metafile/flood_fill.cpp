#include "flood_fill.h"

#include <vector>

namespace imaging::metafile {

namespace {

// Rows handed over at a time: a band's region stays small whatever the shape.
constexpr int BandRows = 64;

enum : uint8_t { Outside = 0, Open = 1, Queued = 2, Taken = 3 };

} // namespace

int64_t floodFill(const QImage &image, QPoint start, QRgb colour, int mode, const QRegion &clip,
                  const std::function<void(const QRegion &)> &take)
{
    const QRect window = clip.boundingRect() & image.rect();
    if (!window.contains(start) || !clip.contains(start))
        return 0;
    const bool wide = image.depth() == 32;
    if (!wide && image.format() != QImage::Format_RGB888)
        return 0;
    const auto w = static_cast<size_t>(window.width()), h = static_cast<size_t>(window.height());
    const QRgb key = colour & 0xFFFFFF;
    const bool surface = mode == FLOODFILLSURFACE;

    // One pass over the clip marks the pixels a fill may take; the fill
    // itself then looks at these bytes only. Each pixel is queued at most once.
    std::vector<uint8_t> state(w * h, Outside);
    for (const QRect &r : clip &window)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            uint8_t *row = state.data() + static_cast<size_t>(y - window.top()) * w;
            const uchar *line = image.constScanLine(y);
            for (int x = r.left(); x <= r.right(); ++x) {
                QRgb c;
                if (wide) {
                    c = reinterpret_cast<const QRgb *>(line)[x] & 0xFFFFFF;
                } else {
                    const uchar *p = line + 3 * static_cast<size_t>(x);
                    c = static_cast<QRgb>(p[0]) << 16 | static_cast<QRgb>(p[1]) << 8 | p[2];
                }
                row[x - window.left()] = (c == key) == surface ? Open : Outside;
            }
        }
    const auto at = [&](int x, int y) -> uint8_t & {
        return state[static_cast<size_t>(y - window.top()) * w + static_cast<size_t>(x - window.left())];
    };
    if (at(start.x(), start.y()) != Open)
        return static_cast<int64_t>(w * h);

    std::vector<QPoint> seeds{start};
    at(start.x(), start.y()) = Queued;
    // Each seed fills its run of the row, then queues one pixel of every run
    // of fitting pixels next to it above and below.
    while (!seeds.empty()) {
        const QPoint s = seeds.back();
        seeds.pop_back();
        int left = s.x(), right = s.x();
        while (left > window.left() && at(left - 1, s.y()) == Open)
            --left;
        while (right < window.right() && at(right + 1, s.y()) == Open)
            ++right;
        for (int x = left; x <= right; ++x)
            at(x, s.y()) = Taken;
        for (int y : {s.y() - 1, s.y() + 1}) {
            if (y < window.top() || y > window.bottom())
                continue;
            bool inRun = false;
            for (int x = left; x <= right; ++x) {
                uint8_t &p = at(x, y);
                const bool open = p == Open;
                if (open && !inRun) {
                    p = Queued;
                    seeds.emplace_back(x, y);
                }
                inRun = open || p == Queued;
            }
        }
    }

    std::vector<QRect> spans;
    for (int top = window.top(); top <= window.bottom(); top += BandRows) {
        spans.clear();
        for (int y = top; y <= std::min(window.bottom(), top + BandRows - 1); ++y) {
            const uint8_t *row = state.data() + static_cast<size_t>(y - window.top()) * w;
            for (size_t x = 0; x < w;) {
                if (row[x] != Taken) {
                    ++x;
                    continue;
                }
                const size_t from = x;
                while (x < w && row[x] == Taken)
                    ++x;
                spans.emplace_back(window.left() + static_cast<int>(from), y, static_cast<int>(x - from), 1);
            }
        }
        if (!spans.empty()) {
            QRegion band;
            band.setRects(spans.data(), static_cast<int>(spans.size()));
            take(band);
        }
    }
    return static_cast<int64_t>(w * h);
}

} // namespace imaging::metafile
