// Metafiles played on several threads at once while the GUI thread draws
// text and repaints a widget, each play checked against a play of the same
// file alone on the GUI thread. By hand, under ThreadSanitizer or not:
//   bench/metafile_threads.sh [--threads N] [--rounds R] [--side S] [--cold | --filled] FILE...
// --cold starts the workers before the GUI thread has used the font
// database, so that a worker is the first to fill it; --filled has the GUI
// thread fill it first, as the window does, but draw nothing before.
#include "formats.h"
#include "picture.h"
#include "raster.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace imaging;
using Clock = std::chrono::steady_clock;

namespace {

uint64_t play(const Picture &picture, int side)
{
    Raster raster(side, side);
    raster.fill(Rgb{255, 255, 255});
    picture.draw(raster, Rect{0, 0, side, side});
    uint64_t hash = 1469598103934665603ull; // FNV-1a over the rows
    for (int y = 0; y < side; ++y)
        for (size_t i = 0; i < raster.stride(); ++i)
            hash = (hash ^ raster.row(y)[i]) * 1099511628211ull;
    return hash;
}

// Text the GUI thread draws meanwhile: several faces, and scripts that need fallbacks.
void drawGuiText(QImage &image, int turn)
{
    static const char *const Faces[] = {"Liberation Sans", "Liberation Serif", "DejaVu Sans", "Tahoma", "Noto Sans"};
    static const char16_t *const Strings[] = {u"Open a picture", u"\u0391\u03b2\u03b3 \u041f\u0440\u0438",
                                              u"\u4e2d\u6587 \u2605", u"ffi 0123"};
    QPainter painter(&image);
    QFont font(QString::fromLatin1(Faces[turn % 5]));
    font.setPixelSize(8 + turn % 30);
    font.setItalic(turn % 2);
    painter.setFont(font);
    painter.drawText(QPointF(5, 60), QString::fromUtf16(Strings[turn % 4]));
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int threads = 4, rounds = 3, side = 600;
    bool cold = false, filled = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--side" && i + 1 < argc)
            side = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--cold")
            cold = true;
        else if (arg == "--filled")
            cold = filled = true;
        else
            files.push_back(arg);
    }
    std::vector<std::unique_ptr<Picture>> pictures;
    for (const std::string &file : files)
        pictures.push_back(loadPictureFile(file));

    std::vector<uint64_t> reference(pictures.size());
    if (filled)
        (void)QFontDatabase::families();
    if (!cold)
        for (size_t f = 0; f < pictures.size(); ++f)
            reference[f] = play(*pictures[f], side);

    QImage canvas(400, 100, QImage::Format_ARGB32_Premultiplied);
    std::atomic<int> running{threads};
    std::vector<std::vector<uint64_t>> seen(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
                for (size_t f = 0; f < pictures.size(); ++f)
                    seen[static_cast<size_t>(t)].push_back(
                        play(*pictures[(f + static_cast<size_t>(t)) % pictures.size()], side));
            --running;
        });

    // Made once the workers run: showing it lays its text out.
    QLabel label;
    label.resize(300, 40);
    label.show();
    int guiDraws = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (cold && guiDraws == 0)
            (void)QFontDatabase::families(); // fills it, if a worker has not yet
        drawGuiText(canvas, guiDraws);
        label.setText(QStringLiteral("draw %1 \u4e2d").arg(guiDraws));
        label.repaint();
        ++guiDraws;
        if (running == 0)
            app.quit();
    });
    tick.start(0);
    app.exec();
    for (std::thread &w : workers)
        w.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    if (cold)
        for (size_t f = 0; f < pictures.size(); ++f)
            reference[f] = play(*pictures[f], side);
    int mismatches = 0, plays = 0;
    for (int t = 0; t < threads; ++t)
        for (size_t n = 0; n < seen[static_cast<size_t>(t)].size(); ++n, ++plays) {
            const size_t f = (n % pictures.size() + static_cast<size_t>(t)) % pictures.size();
            mismatches += seen[static_cast<size_t>(t)][n] != reference[f];
        }
    std::printf("threads %d, plays %d, differing from the GUI thread's play %d, GUI text draws meanwhile %d, %.1f s\n",
                threads, plays, mismatches, guiDraws, seconds);
    return mismatches ? 1 : 0;
}
