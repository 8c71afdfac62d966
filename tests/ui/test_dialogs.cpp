#include "picturedialogs.h"
#include "window_caption.h"
#include "test_support.h"

#include "buffer.h"
#include "picture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using testing_support::TempDir;

TEST(OpenDialog, FilterHasTheTenEntriesInOrder)
{
    const auto entries = parseFilter(pictureOpenFilter());
    const std::pair<const char *, const char *> expected[] = {
        {"All (*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.ico;*.emf;*.wmf)",
         "*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.ico;*.emf;*.wmf"},
        {"Portable Network Graphics (*.png)", "*.png"},
        {"JPEG Image File (*.jpg)", "*.jpg"},
        {"JPEG Image File (*.jpeg)", "*.jpeg"},
        {"Bitmaps (*.bmp)", "*.bmp"},
        {"TIFF Images (*.tif)", "*.tif"},
        {"TIFF Images (*.tiff)", "*.tiff"},
        {"Icons (*.ico)", "*.ico"},
        {"Enhanced Metafiles (*.emf)", "*.emf"},
        {"Metafiles (*.wmf)", "*.wmf"},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].text, expected[i].first);
        EXPECT_EQ(entries[i].masks.join(';'), expected[i].second);
    }
    EXPECT_EQ(TOpenPictureDialog().FilterIndex, 1);
}

namespace {

// Drives the real file dialog once it is up: records what it lists, then
// types `name` and confirms (or cancels when empty).
struct DialogDriver {
    QStringList listed, filters;
    QString selectedFilter;
    void arm(const QString &name)
    {
        QTimer::singleShot(200, [this, name] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            filters = dialog->nameFilters();
            selectedFilter = dialog->selectedNameFilter();
            QTest::qWait(300); // the folder is read in the background
            if (auto *view = dialog->findChild<QAbstractItemView *>("listView")) {
                const QModelIndex root = view->rootIndex();
                for (int r = 0; r < view->model()->rowCount(root); ++r)
                    listed << view->model()->index(r, 0, root).data().toString();
            }
            if (name.isEmpty()) {
                dialog->reject();
                return;
            }
            auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
            edit->setText(name);
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }
};

} // namespace

TEST(SaveDialog, ListsOnlyJpgNamesAndReturnsTheTypedNameUnchanged)
{
    TempDir dir;
    for (const char *name : {"a.jpg", "b.jpge", "c.png", "d.JPG"})
        testing_support::writeBytes(dir.file(name), {1});
    TSavePictureDialog dialog;
    dialog.Filter = "jpeg文件(*.jpg *.jpge)|*.jpg";
    dialog.FileName = QString::fromStdString(dir.file("start"));
    DialogDriver driver;
    driver.arm("holiday");
    ASSERT_TRUE(dialog.Execute(nullptr));
    EXPECT_EQ(driver.filters, QStringList{"jpeg文件(*.jpg *.jpge)"});
    driver.listed.sort();
    EXPECT_EQ(driver.listed, (QStringList{"a.jpg", "d.JPG"}));
    EXPECT_EQ(dialog.FileName.toStdString(), dir.file("holiday"));
}

TEST(OpenDialog, KeepsNameAndEntryAndAcceptsAMissingName)
{
    TempDir dir;
    for (const char *name : {"p.png", "q.ico", "r.txt"})
        testing_support::writeBytes(dir.file(name), {1});
    TOpenPictureDialog dialog;
    dialog.FileName = QString::fromStdString(dir.file("p.png"));
    DialogDriver first;
    first.arm("nothere.png");
    ASSERT_TRUE(dialog.Execute(nullptr));
    EXPECT_EQ(first.selectedFilter, "All (*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.ico;*.emf;*.wmf)");
    first.listed.sort();
    EXPECT_EQ(first.listed, (QStringList{"p.png", "q.ico"}));
    EXPECT_EQ(dialog.FileName.toStdString(), dir.file("nothere.png"));
    EXPECT_EQ(dialog.FilterIndex, 1);

    dialog.FilterIndex = 8; // Icons
    DialogDriver second;
    second.arm("");
    EXPECT_FALSE(dialog.Execute(nullptr));
    EXPECT_EQ(second.selectedFilter, "Icons (*.ico)");
    EXPECT_EQ(second.listed, QStringList{"q.ico"});
    EXPECT_EQ(dialog.FileName.toStdString(), dir.file("nothere.png")); // cancel keeps it
    EXPECT_EQ(dialog.FilterIndex, 8);
}

namespace {

// Waits for the pane to have read the file it was last asked for.
bool readDone(const PicturePreviewPane &pane)
{
    return QTest::qWaitFor([&] { return !pane.reading(); }, 10000);
}

} // namespace

TEST(OpenDialog, PreviewPaneShowsSizeOrSaysItCannot)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("wide.png"), {400, 100, std::vector<uint8_t>(400 * 100 * 4, 200)});
    testing_support::writeBytes(dir.file("broken.png"), {1, 2, 3});
    PicturePreviewPane pane;
    pane.resize(220, 220);
    pane.show();
    EXPECT_EQ(pane.caption(), "Picture:");
    pane.showFile(QString::fromStdString(dir.file("wide.png")));
    ASSERT_TRUE(readDone(pane));
    EXPECT_EQ(pane.caption(), " (400x100)");
    EXPECT_TRUE(pane.hasPicture());
    pane.showFile(QString::fromStdString(dir.file("broken.png")));
    ASSERT_TRUE(readDone(pane));
    EXPECT_EQ(pane.caption(), "Picture:");
    EXPECT_FALSE(pane.hasPicture());
    pane.showFile(QString::fromStdString(dir.file("wide.png")));
    pane.showFile(QString::fromStdString(dir.path().string())); // a folder: nothing, at once
    EXPECT_FALSE(pane.reading());
    QTest::qWait(100);
    EXPECT_EQ(pane.caption(), "Picture:");
    EXPECT_FALSE(pane.hasPicture());
}

// The pane reads in the background: the dialog's thread is back at once, the
// picture comes when read, only the last file asked for is shown, and a pane
// closed while it reads is left alone.
TEST(OpenDialog, PreviewIsReadInTheBackgroundAndOnlyTheLastFileShown)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("big.png"), {1500, 1000, std::vector<uint8_t>(1500 * 1000 * 4, 90)});
    testing_support::writePngRgba(dir.file("small.png"), {30, 20, std::vector<uint8_t>(30 * 20 * 4, 90)});
    const QString big = QString::fromStdString(dir.file("big.png"));
    PicturePreviewPane pane;
    pane.resize(220, 220);
    pane.show();
    pane.showFile(big);
    EXPECT_TRUE(pane.reading());
    EXPECT_FALSE(pane.hasPicture()); // not read on this thread
    ASSERT_TRUE(readDone(pane));
    EXPECT_EQ(pane.caption(), " (1500x1000)");

    for (int round = 0; round < 5; ++round) { // the selection moves on while the big one is read
        pane.showFile(big);
        pane.showFile(QString::fromStdString(dir.file("small.png")));
    }
    ASSERT_TRUE(readDone(pane));
    QTest::qWait(200); // a late result of a passed-over file would land now
    EXPECT_EQ(pane.caption(), " (30x20)");
    EXPECT_EQ(pane.picture().size(), QSize(30, 20));

    auto *closing = new PicturePreviewPane;
    closing->showFile(big);
    delete closing;
    QTest::qWait(300);
}

// A large picture is previewed from its rows, reduced as they come: nothing
// the size of the whole picture is taken, so it is previewed even where such
// a raster would not fit. Its caption gives its full size; it and a small
// picture show their composition on the window's colour, the small one
// pixel for pixel.
TEST(OpenDialog, LargePictureIsPreviewedWithoutAWholeRaster)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("large.png"), testing_support::solid(4000, 3000, {200, 40, 0, 128}));
    testing_support::writePngRgba(dir.file("small.png"), {3, 1, {10, 20, 30, 0, 10, 20, 30, 128, 10, 20, 30, 255}});
    struct Reset {
        ~Reset() { imaging::setSharedMemoryBudget(0); }
    } reset;
    imaging::setSharedMemoryBudget(uint64_t{16} << 20); // 12 MiB for pixels; the whole picture needs 36
    PicturePreviewPane pane;
    pane.resize(220, 220);
    pane.show();
    const QColor window = pane.palette().color(QPalette::Window);
    const auto over = [&](int r, int g, int b, unsigned a) {
        return qRgb(imaging::blendChannel(unsigned(r), unsigned(window.red()), a),
                    imaging::blendChannel(unsigned(g), unsigned(window.green()), a),
                    imaging::blendChannel(unsigned(b), unsigned(window.blue()), a));
    };

    pane.showFile(QString::fromStdString(dir.file("large.png")));
    ASSERT_TRUE(readDone(pane));
    EXPECT_EQ(pane.caption(), " (4000x3000)");
    ASSERT_TRUE(pane.hasPicture());
    const QImage &large = pane.picture();
    EXPECT_EQ(large.size(), QSize(4000, 3000).scaled(960, 600, Qt::KeepAspectRatio)); // the Preview window's largest
    EXPECT_EQ(large.pixel(0, 0), over(200, 40, 0, 128));
    EXPECT_EQ(large.pixel(large.width() - 1, large.height() - 1), over(200, 40, 0, 128));

    pane.showFile(QString::fromStdString(dir.file("small.png")));
    ASSERT_TRUE(readDone(pane));
    EXPECT_EQ(pane.caption(), " (3x1)");
    ASSERT_EQ(pane.picture().size(), QSize(3, 1));
    EXPECT_EQ(pane.picture().pixel(0, 0), window.rgb());
    EXPECT_EQ(pane.picture().pixel(1, 0), over(10, 20, 30, 128));
    EXPECT_EQ(pane.picture().pixel(2, 0), qRgb(10, 20, 30));
}

namespace {

// Runs `during` on the dialog once it is up and has read its folder, then cancels it.
void whileShown(std::function<void(QFileDialog &)> during)
{
    QTimer::singleShot(200, [during] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        QTest::qWait(400); // the folder is read in the background
        during(*dialog);
        dialog->reject();
    });
}

} // namespace

// Both dialogs, in whatever language the tests run: every column is as wide as
// what it shows and the last one ends inside the view (Qt's starting width
// for the name column pushed "Date Modified" out of the Save As dialog in C).
TEST(FileDialogs, DetailColumnsAreWideEnoughForWhatTheyShowAndAllInView)
{
    TempDir dir;
    testing_support::writeBytes(dir.file("small.png"), std::vector<uint8_t>(591, 1));
    testing_support::writeBytes(dir.file("larger picture.bmp"), std::vector<uint8_t>(123456, 1));
    testing_support::writeBytes(dir.file("photo.jpeg"), std::vector<uint8_t>(70000, 1));
    testing_support::writeBytes(dir.file("a.jpg"), std::vector<uint8_t>(10, 1));
    testing_support::writeBytes(dir.file("b.jpg"), std::vector<uint8_t>(1000, 1));
    TOpenPictureDialog open;
    TSavePictureDialog save;
    save.Filter = "jpeg文件(*.jpg *.jpge)|*.jpg";
    const std::pair<TFileDialog *, int> dialogs[] = {{&open, 5}, {&save, 2}};
    for (const auto &[dialog, expectedRows] : dialogs) {
        SCOPED_TRACE(dialog == &open ? "open" : "save");
        dialog->FileName = QString::fromStdString(dir.file("small.png"));
        int rows = 0;
        whileShown([&](QFileDialog &d) {
            auto *view = d.findChild<QTreeView *>("treeView");
            ASSERT_NE(view, nullptr);
            ASSERT_TRUE(view->isVisible());
            const QModelIndex root = view->rootIndex();
            rows = view->model()->rowCount(root);
            const QFontMetrics fm(view->font());
            QHeaderView *header = view->header();
            for (int column = 0; column < header->count(); ++column) {
                const int width = header->sectionSize(column);
                if (column > 0) {
                    EXPECT_GE(width, static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column))
                        << "column " << column;
                }
                EXPECT_GE(width, fm.horizontalAdvance(view->model()->headerData(column, Qt::Horizontal).toString()))
                    << "column " << column;
                for (int r = 0; r < rows; ++r) {
                    const QString text = view->model()->index(r, column, root).data().toString();
                    EXPECT_GT(width, fm.horizontalAdvance(text)) << text.toStdString();
                }
            }
            const int last = header->count() - 1;
            EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last), view->viewport()->width());
            EXPECT_GE(header->sectionViewportPosition(0), 0);
        });
        EXPECT_FALSE(dialog->Execute(nullptr));
        EXPECT_EQ(rows, expectedRows);
    }
}

// Opened again on the file it returned, the dialog selects it and shows its preview.
TEST(OpenDialog, ReopenedShowsThePreviewOfTheKeptFile)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("kept.png"), {30, 20, std::vector<uint8_t>(30 * 20 * 4, 99)});
    TOpenPictureDialog dialog;
    dialog.FileName = QString::fromStdString(dir.file("kept.png"));
    QString caption;
    bool hasPicture = false;
    whileShown([&](QFileDialog &d) {
        auto *pane = d.findChild<PicturePreviewPane *>();
        ASSERT_NE(pane, nullptr);
        readDone(*pane);
        caption = pane->caption();
        hasPicture = pane->hasPicture();
    });
    EXPECT_FALSE(dialog.Execute(nullptr));
    EXPECT_EQ(caption, " (30x20)");
    EXPECT_TRUE(hasPicture);
}

TEST(FileDialogs, RememberFoldersAndViewForTheRun)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("first"));
    std::filesystem::create_directories(dir.file("second"));
    const QString first = QString::fromStdString(dir.file("first"));
    const QString second = QString::fromStdString(dir.file("second"));
    TOpenPictureDialog open;
    open.FileName = first + "/x.png";
    whileShown([&](QFileDialog &d) {
        d.setDirectory(second); // the user goes elsewhere, switches to the list view and cancels
        d.setViewMode(QFileDialog::List);
    });
    EXPECT_FALSE(open.Execute(nullptr));

    TSavePictureDialog save; // the other dialog shares what was visited
    save.Filter = "jpeg文件(*.jpg *.jpge)|*.jpg";
    QStringList history;
    QFileDialog::ViewMode mode = QFileDialog::Detail;
    whileShown([&](QFileDialog &d) {
        history = d.history();
        mode = d.viewMode();
        d.setViewMode(QFileDialog::Detail);
    });
    EXPECT_FALSE(save.Execute(nullptr));
    EXPECT_TRUE(history.contains(second)) << history.join(", ").toStdString();
    EXPECT_EQ(mode, QFileDialog::List);
}

// As on Windows, the kept name is selected when a dialog opens, so that what
// the user types replaces it instead of being added to its end.
TEST(FileDialogs, KeptNameIsSelectedSoTypingReplacesIt)
{
    TempDir dir;
    testing_support::writeBytes(dir.file("p.png"), {1});
    for (const bool existing : {true, false}) {
        TOpenPictureDialog open;
        DialogDriver typed; // the name comes from an earlier showing, typed as a full path
        typed.arm(QString::fromStdString(dir.file(existing ? "p.png" : "gone.png")));
        ASSERT_TRUE(open.Execute(nullptr));
        QString selected, text;
        whileShown([&](QFileDialog &d) {
            auto *edit = d.findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            selected = edit->selectedText();
            text = edit->text();
        });
        EXPECT_FALSE(open.Execute(nullptr));
        EXPECT_EQ(text, existing ? "p.png" : "gone.png");
        EXPECT_EQ(selected, text);
    }
}

// A name typed into the name box is previewed as a clicked one is, also as a
// path; a name of no file leaves the last preview.
TEST(OpenDialog, TypedNameIsPreviewed)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("typed.png"), {30, 20, std::vector<uint8_t>(30 * 20 * 4, 99)});
    std::filesystem::create_directories(dir.file("sub"));
    testing_support::writePngRgba(dir.file("sub/deeper.png"), {7, 5, std::vector<uint8_t>(7 * 5 * 4, 99)});
    TOpenPictureDialog dialog;
    dialog.FileName = QString::fromStdString(dir.file("none.png"));
    QStringList captions;
    whileShown([&](QFileDialog &d) {
        auto *pane = d.findChild<PicturePreviewPane *>();
        auto *edit = d.findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(pane, nullptr);
        ASSERT_NE(edit, nullptr);
        for (const char *typed : {"typed.png", "sub/deeper.png", "nothing.png"}) {
            edit->selectAll();
            QTest::keyClicks(edit, typed);
            QTest::qWait(50);
            readDone(*pane);
            captions << pane->caption();
        }
    });
    EXPECT_FALSE(dialog.Execute(nullptr));
    EXPECT_EQ(captions, (QStringList{" (30x20)", " (7x5)", " (7x5)"}));
}

// A folder entered with Enter from the name box leaves the box empty, ready
// for a name in that folder.
TEST(OpenDialog, EnteringAFolderFromTheNameBoxEmptiesIt)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("pics/inner"));
    for (const char *typed : {"pics", "pics/", "pics/inner/", "pics/inner/.."}) {
        TOpenPictureDialog dialog;
        dialog.FileName = QString::fromStdString(dir.file("none.png"));
        QString entered, left;
        whileShown([&](QFileDialog &d) {
            auto *edit = d.findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->selectAll();
            QTest::keyClicks(edit, typed);
            QTest::keyClick(edit, Qt::Key_Return);
            QTest::qWait(100);
            entered = d.directory().absolutePath();
            left = edit->text();
        });
        EXPECT_FALSE(dialog.Execute(nullptr));
        EXPECT_EQ(entered.toStdString(),
                  std::string(typed).starts_with("pics/inner/") && !std::string(typed).ends_with("..")
                      ? dir.file("pics/inner")
                      : dir.file("pics"))
            << typed;
        EXPECT_EQ(left, "") << typed;
    }
}

// The Preview window of a small picture is wide enough to show its caption.
TEST(OpenDialog, PreviewWindowOfASmallPictureShowsItsCaption)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("tiny.png"), {10, 8, std::vector<uint8_t>(10 * 8 * 4, 99)});
    PicturePreviewPane pane;
    pane.show();
    pane.showFile(QString::fromStdString(dir.file("tiny.png")));
    ASSERT_TRUE(readDone(pane));
    int width = 0, needed = -1;
    QString title;
    QTimer::singleShot(200, [&] {
        QWidget *window = QApplication::activeModalWidget();
        if (!window)
            return;
        width = window->width();
        title = window->windowTitle();
        needed = captionRoomWidth(*window);
        window->close();
    });
    pane.openPreviewWindow();
    EXPECT_EQ(title, "Preview");
    EXPECT_GT(needed, 80);
    EXPECT_GE(width, needed);
}
