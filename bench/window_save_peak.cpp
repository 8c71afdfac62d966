// Memory of the window's save: loads a picture into a holder as the window
// does, then saves it through the export road and reports how far the
// resident memory rose above the held picture, against one RGB raster of the
// composition. Run by hand (bench/run.sh builds it); not a test.
#include "colors.h"
#include "compose.h"
#include "export.h"
#include "picture_holder.h"

#include <QGuiApplication>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// Makes the peak start again from the current resident size (Linux 4.0 and later).
bool resetPeak()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    return static_cast<bool>(refs);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_save_peak PICTURE OUTPUT.jpg\n");
        return 2;
    }
    QGuiApplication app(argc, argv); // metafiles draw with Qt's painter, as in the window
    imaging::PictureHolder holder;
    holder.loadFromFile(argv[1]);
    const long held = statusKiB("VmRSS");
    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak (/proc/self/clear_refs)\n");
        return 1;
    }
    imaging::exportComposition(imaging::HeldPicture{holder}, imaging::rgbColor(255, 0, 255), imaging::ToFile{argv[2]});
    const long peak = statusKiB("VmHWM");
    const double raster = double(holder.width()) * (holder.height() + imaging::TopBandHeight) * 3 / 1024;
    std::printf("%dx%d  held %.1f MiB  peak during save %.1f MiB  rise %.1f MiB = %.3f x one RGB raster (%.1f MiB)\n",
                holder.width(), holder.height(), held / 1024.0, peak / 1024.0, (peak - held) / 1024.0,
                (peak - held) / raster, raster / 1024);
    return 0;
}
