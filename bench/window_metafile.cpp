// How long the main window's event loop is held while a picture is loaded
// and saved: the window is shown on the offscreen platform with a 1-ms timer
// running, the picture is loaded as a drop or the Open button loads it, then
// saved. Prints, per load and save, its time and the longest gap between the
// timer's ticks meanwhile. Run by hand (bench/window_metafile.sh).
#include "Unit1.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A save dialog that answers with one name.
class AnswerDialog : public TFileDialog {
public:
    explicit AnswerDialog(QString answer) : answer_(std::move(answer)) {}
    bool Execute(QWidget *) override
    {
        FileName = answer_;
        return true;
    }

private:
    QString answer_;
};

struct Held {
    double total = 0, longestGap = 0;
};

// Runs `work` with the timer ticking; the gap still open when it returns counts too.
Held measure(const std::function<void()> &work)
{
    Clock::time_point last = Clock::now();
    double longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, ms(now - last));
        last = now;
    });
    tick.start();
    const Clock::time_point t0 = Clock::now();
    last = t0;
    work();
    const Clock::time_point end = Clock::now();
    return {ms(end - t0), std::max(longest, ms(end - last))};
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char *out = std::getenv("OUT");
    TfrmMain window;
    window.SavePictureDialog1 =
        std::make_unique<AnswerDialog>(QString::fromLocal8Bit(out ? out : "/tmp/window_metafile"));
    window.FormCreate();
    window.show();
    QApplication::processEvents();
    std::printf("%-32s %10s %16s %10s %16s\n", "file", "load ms", "longest gap ms", "save ms", "longest gap ms");
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        const Held load = measure([&] { window.LoadPicture(path); });
        const Held save = measure([&] { window.btnSaveClick(); });
        const QByteArray name = path.section(QLatin1Char('/'), -1).toLocal8Bit();
        std::printf("%-32s %10.1f %16.1f %10.1f %16.1f\n", name.constData(), load.total, load.longestGap, save.total,
                    save.longestGap);
    }
    return 0;
}
