// What a colour click costs on a big picture: the preview composition the
// window does per click, beside one fill of the full composition raster.
// Also checks that memory does not grow from click to click.
#include "colors.h"
#include "compose.h"
#include "formats.h"
#include "picture_holder.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace imaging;
using Clock = std::chrono::steady_clock;

static long rssKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    PictureHolder holder;
    holder.loadFromFile(argv[1]);
    Raster full;
    ComposeInto(full, holder, colorTable()[13].value); // pages touched once, as after an import
    const int rounds = 20;

    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
        full.fill({static_cast<uint8_t>(i), 1, 2});
    const double fill = std::chrono::duration<double>(Clock::now() - t0).count() / rounds;

    Raster preview;
    composePreview(preview, holder, colorTable()[0].value);
    const long before = rssKiB();
    t0 = Clock::now();
    for (int i = 0; i < rounds * 5; ++i)
        composePreview(preview, holder, colorTable()[static_cast<size_t>(i % ColorItemCount)].value);
    const double click = std::chrono::duration<double>(Clock::now() - t0).count() / (rounds * 5);
    const long after = rssKiB();

    std::printf("picture %dx%d: fill of the %dx%d composition %.2f ms, preview per click %.3f ms (%.3fx), "
                "RSS before/after %d clicks %ld/%ld KiB\n",
                holder.width(), holder.height(), full.width(), full.height(), fill * 1e3, click * 1e3, click / fill,
                rounds * 5, before, after);
    return 0;
}
