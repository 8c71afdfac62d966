// How long the Open dialog is held when a large picture is clicked: the
// dialog is shown on the offscreen platform, the picture's row is made
// current as a click makes it, and an Escape is posted at once. Prints the
// time from the click until the Escape was served, the longest gap between
// 1-ms ticks of the dialog's event loop while the preview was read, and the
// time until the preview showed the picture. Run by hand (bench/dialog_preview.sh).
#include "picturedialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Makes `name`'s row the view's current row, as a click does.
bool clickRow(QFileDialog &dialog, const QString &name)
{
    for (auto *view : dialog.findChildren<QAbstractItemView *>()) {
        if (!view->isVisible() || !view->model())
            continue;
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            const QModelIndex index = view->model()->index(row, 0, root);
            if (index.data().toString() == name) {
                view->setCurrentIndex(index);
                return true;
            }
        }
    }
    return false;
}

// One showing: clicks the picture, then with `escape` posts an Escape at once
// and reports when it was served; without, reports when the preview showed.
void run(const QString &path, bool escape)
{
    TOpenPictureDialog open;
    open.FileName = QFileInfo(path).absolutePath() + QStringLiteral("/none.png"); // opens in its folder
    QTimer::singleShot(500, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto *pane = dialog->findChild<PicturePreviewPane *>();
        const Clock::time_point t0 = Clock::now();
        if (!clickRow(*dialog, QFileInfo(path).fileName())) {
            std::printf("the picture is not listed\n");
            dialog->reject();
            return;
        }
        if (escape) {
            QObject::connect(dialog, &QDialog::finished,
                             [t0] { std::printf("click to Escape served: %.1f ms\n", msSince(t0)); });
            QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            return;
        }
        auto *tick = new QTimer(dialog);
        tick->setInterval(1);
        struct Gaps {
            Clock::time_point last = Clock::now();
            double longest = 0;
        };
        auto gaps = std::make_shared<Gaps>();
        QObject::connect(tick, &QTimer::timeout, [=] {
            gaps->longest = std::max(gaps->longest, msSince(gaps->last));
            gaps->last = Clock::now();
            if (pane && pane->hasPicture()) {
                std::printf("click to picture shown: %.1f ms (%s), longest event-loop gap meanwhile: %.1f ms\n",
                            msSince(t0), qPrintable(pane->caption()), gaps->longest);
                tick->stop();
                dialog->reject();
            }
        });
        tick->start();
    });
    open.Execute(nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_preview PICTURE\n");
        return 2;
    }
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    run(path, true);
    run(path, false);
    return 0;
}
