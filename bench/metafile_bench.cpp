// Playback time of metafiles beside the time to fill their raster, by hand:
//   bench/metafile_bench.sh FILE...            timings
//   bench/metafile_bench.sh --dump DIR FILE... also writes each composition as DIR/NAME.ppm
//   bench/metafile_bench.sh --runs N FILE...   the median of N plays (default 5)
//   bench/metafile_bench.sh --fit N FILE...    draws pictures larger than N pixels either way scaled down to fit
// Heavy inputs for it: bench/metafile_bench_inputs.py DIR
#include "error.h"
#include "formats.h"
#include "picture.h"
#include "raster.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

using namespace imaging;
using Clock = std::chrono::steady_clock;

namespace {

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void writePpm(const Raster &r, const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fprintf(f, "P6\n%d %d\n255\n", r.width(), r.height());
    for (int y = 0; y < r.height(); ++y)
        std::fwrite(r.row(y), 1, r.stride(), f);
    std::fclose(f);
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::string dumpDir;
    int runs = 5;
    int fit = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dump" && i + 1 < argc)
            dumpDir = argv[++i];
        else if (arg == "--fit" && i + 1 < argc)
            fit = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(arg);
    }
    const Rgb magenta{255, 0, 255};
    std::printf("%-60s %7s %7s %10s %10s\n", "file", "width", "height", "fill ms", "play ms");
    for (const std::string &file : files) {
        try {
            const auto picture = loadPictureFile(file);
            int w = picture->width(), h = picture->height();
            if (fit > 0 && std::max(w, h) > fit) {
                const double k = double(fit) / std::max(w, h);
                w = std::max(1, int(w * k + 0.5));
                h = std::max(1, int(h * k + 0.5));
            }
            Raster raster(w, h + TopBandHeight);
            std::vector<double> fill, play;
            for (int run = 0; run < runs; ++run) {
                const auto t0 = Clock::now();
                raster.fill(magenta);
                const auto t1 = Clock::now();
                if (w > 0 && h > 0)
                    picture->draw(raster, Rect{0, TopBandHeight, w, h + TopBandHeight});
                const auto t2 = Clock::now();
                fill.push_back(millis(t1 - t0));
                play.push_back(millis(t2 - t1));
            }
            std::sort(fill.begin(), fill.end());
            std::sort(play.begin(), play.end());
            std::printf("%-60s %7d %7d %10.3f %10.3f\n", baseName(file).c_str(), w, h, fill[runs / 2], play[runs / 2]);
            if (!dumpDir.empty())
                writePpm(raster, dumpDir + "/" + baseName(file) + ".ppm");
        } catch (const std::exception &e) {
            std::printf("%-60s %s\n", baseName(file).c_str(), e.what());
        }
    }
    return 0;
}
