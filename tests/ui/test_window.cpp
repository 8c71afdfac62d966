#include "Unit1.h"
#include "application.h"
#include "error.h"
#include "export.h"
#include "test_metafile_builder.h"
#include "test_support.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

using testing_support::RgbaPixels;
using testing_support::solid;
using testing_support::TempDir;

namespace {

// A dialog that answers from a script instead of asking the user.
class ScriptedDialog : public TFileDialog {
public:
    std::deque<std::optional<QString>> answers; // nullopt cancels
    int shown = 0;
    QString filterAtShow, nameAtShow;
    bool Execute(QWidget *) override
    {
        ++shown;
        filterAtShow = Filter;
        nameAtShow = FileName;
        if (answers.empty() || !answers.front()) {
            if (!answers.empty())
                answers.pop_front();
            return false;
        }
        FileName = *answers.front();
        answers.pop_front();
        return true;
    }
};

struct Window {
    TfrmMain w;
    ScriptedDialog *open = new ScriptedDialog;
    ScriptedDialog *save = new ScriptedDialog;
    Window()
    {
        w.OpenPictureDialog1.reset(open);
        w.SavePictureDialog1.reset(save);
        w.FormCreate();
    }
    imaging::Rgb preview(int x, int y) { return w.imgView->bitmap().pixel(x, y); }
};

std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

const imaging::Rgb Magenta{255, 0, 255};

} // namespace

TEST(MainWindow, LayoutTextsAndInitialState)
{
    Window win;
    TfrmMain &w = win.w;
    EXPECT_EQ(w.windowTitle(), "Zanquil专用图片处理器");
    EXPECT_EQ(w.toolTip(), "使用说明：1.导入图片(支持拖放) 2.单击颜色 3.保存");
    EXPECT_EQ(w.size(), QSize(461, 215));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.pos(), QPoint(422, 0)); // the test screen is 1280 x 800
    const Qt::WindowFlags f = w.windowFlags();
    EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w.font().family(), "Tahoma");
    EXPECT_EQ(w.font().pixelSize(), 11);

    const struct {
        QWidget *control;
        QWidget *parent;
        QRect geometry;
    } layout[] = {
        {w.imgOld, &w, {516, 88, 100, 75}},
        {w.imgNew, &w, {627, 88, 128, 133}},
        {w.GroupBox1, &w, {8, 8, 445, 201}},
        {w.imgView, w.GroupBox1, {8, 47, 249, 147}},
        {w.ColorListBox1, w.GroupBox1, {333, 12, 103, 182}},
        {w.btnOpen, w.GroupBox1, {263, 12, 64, 31}},
        {w.txtPatch, w.GroupBox1, {8, 17, 249, 21}},
        {w.btnSave, w.GroupBox1, {263, 65, 64, 31}},
    };
    for (const auto &c : layout) {
        EXPECT_EQ(c.control->parentWidget(), c.parent) << c.control->objectName().toStdString();
        EXPECT_EQ(c.control->geometry(), c.geometry) << c.control->objectName().toStdString();
    }
    EXPECT_TRUE(w.imgOld->isHidden());
    EXPECT_TRUE(w.imgNew->isHidden());
    EXPECT_EQ(w.GroupBox1->title(), "");
    EXPECT_EQ(w.btnOpen->text(), "浏览(&0)");
    EXPECT_EQ(w.btnSave->text(), "保存(&S)");
    EXPECT_EQ(w.btnOpen->toolTip(), "导入待处理的图片");
    EXPECT_EQ(w.btnSave->toolTip(), "保存已处理的图片");
    EXPECT_EQ(w.ColorListBox1->toolTip(), "单击颜色设置背景并预览");
    EXPECT_TRUE(w.txtPatch->toolTip().isEmpty()); // the window's instructions show through
    EXPECT_TRUE(w.txtPatch->isReadOnly());
    EXPECT_TRUE(w.txtPatch->text().isEmpty());
    EXPECT_FALSE(w.btnSave->isEnabled());
    EXPECT_FALSE(w.ColorListBox1->isEnabled());
    EXPECT_EQ(w.ColorListBox1->ItemIndex(), imaging::DefaultColorIndex);
    EXPECT_EQ(w.ColorListBox1->count(), 50);
    EXPECT_EQ(w.ColorListBox1->item(w.ColorListBox1->ItemIndex())->text(), "clFuchsia");
    EXPECT_FALSE(w.imgView->hasBitmap());
    EXPECT_TRUE(w.acceptDrops());

    // Tab order among the windowed controls: list, browse, path, save.
    auto nextTabStop = [](QWidget *from) {
        QWidget *next = from->nextInFocusChain();
        while (next != from && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        return next;
    };
    EXPECT_EQ(nextTabStop(w.ColorListBox1), w.btnOpen);
    EXPECT_EQ(nextTabStop(w.btnOpen), w.txtPatch);
    EXPECT_EQ(nextTabStop(w.txtPatch), w.btnSave);
    EXPECT_EQ(w.GroupBox1->focusPolicy(), Qt::NoFocus);
}

TEST(MainWindow, BrowseButtonHasFocusWhenFirstShown)
{
    Window win;
    win.w.show();
    QApplication::setActiveWindow(&win.w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&win.w));
    EXPECT_EQ(QApplication::focusWidget(), win.w.btnOpen);
    // The disabled list shows its selection scrolled into view.
    const QRect itemRect = win.w.ColorListBox1->visualItemRect(win.w.ColorListBox1->item(13));
    EXPECT_TRUE(win.w.ColorListBox1->viewport()->rect().contains(itemRect.center()));
}

// As on the platform the window comes from, Return and the keypad's Enter click
// the focused push button (Qt's buttons do so only inside a dialog).
TEST(MainWindow, ReturnOrEnterClicksTheFocusedButton)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), solid(3, 3, {0, 0, 0, 255}));
    Window win;
    win.w.show();
    QApplication::setActiveWindow(&win.w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&win.w));
    win.w.btnOpen->setFocus();
    QTest::keyClick(win.w.btnOpen, Qt::Key_Return);
    QTest::keyClick(win.w.btnOpen, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(win.open->shown, 2);
    EXPECT_EQ(win.save->shown, 0);

    win.w.LoadPicture(QString::fromStdString(dir.file("a.png")));
    win.w.btnSave->setFocus();
    QTest::keyClick(win.w.btnSave, Qt::Key_Return);
    EXPECT_EQ(win.save->shown, 1);
    QTest::keyClick(win.w.btnSave, Qt::Key_Return, Qt::ControlModifier); // not a plain Return
    win.w.ColorListBox1->setFocus();
    QTest::keyClick(win.w.ColorListBox1, Qt::Key_Return); // not a button
    EXPECT_EQ(win.save->shown, 1);
    EXPECT_EQ(win.open->shown, 2);
}

TEST(MainWindow, SelectingFromCodeComposesNothing)
{
    Window win;
    QSignalSpy clicks(win.w.ColorListBox1, &TColorListBox::OnClick);
    win.w.ColorListBox1->setItemIndex(3);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(win.w.imgView->hasBitmap());
}

TEST(MainWindow, SuccessfulLoadEnablesAndComposesAFailedOneChangesOnlyThePath)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), solid(40, 30, {0, 0, 0, 0}));
    Window win;
    TfrmMain &w = win.w;
    // A failure first: nothing was loaded, so nothing gets enabled.
    EXPECT_EQ(errorOf([&] { w.LoadPicture(QString::fromStdString(dir.file("missing.png"))); }),
              "Cannot open file \"" + dir.file("missing.png") + "\". No such file or directory");
    EXPECT_EQ(w.txtPatch->text().toStdString(), dir.file("missing.png"));
    EXPECT_FALSE(w.btnSave->isEnabled());
    EXPECT_FALSE(w.imgView->hasBitmap());

    w.LoadPicture(QString::fromStdString(dir.file("a.png")));
    EXPECT_EQ(w.PicturePath.toStdString(), dir.file("a.png"));
    EXPECT_TRUE(w.btnSave->isEnabled());
    EXPECT_TRUE(w.ColorListBox1->isEnabled());
    EXPECT_EQ(w.imgOld->picture().width(), 40);
    EXPECT_EQ(w.imgOld->size(), QSize(40, 30));
    EXPECT_EQ(win.preview(0, 0), Magenta);
    EXPECT_EQ(win.preview(248, 146), Magenta); // transparent picture: all colour

    testing_support::writeBytes(dir.file("bad.bmp"), {'B', 'M', 1, 2});
    EXPECT_EQ(errorOf([&] { w.LoadPicture(QString::fromStdString(dir.file("bad.bmp"))); }),
              "Bitmap image is not valid");
    EXPECT_EQ(w.txtPatch->text().toStdString(), dir.file("bad.bmp"));
    EXPECT_EQ(w.PicturePath.toStdString(), dir.file("bad.bmp"));
    EXPECT_EQ(w.imgOld->picture().width(), 40);
    EXPECT_TRUE(w.btnSave->isEnabled());
}

TEST(MainWindow, ColourChangesFromTheListRecomposeThePreview)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), solid(10, 10, {0, 0, 0, 0}));
    Window win;
    TfrmMain &w = win.w;
    w.LoadPicture(QString::fromStdString(dir.file("a.png")));
    w.show();
    QApplication::setActiveWindow(&w);
    w.ColorListBox1->setFocus();
    QSignalSpy clicks(w.ColorListBox1, &TColorListBox::OnClick);

    QTest::keyClick(w.ColorListBox1, Qt::Key_Down); // clAqua
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(win.preview(5, 5), (imaging::Rgb{0, 255, 255}));

    const QRect row = w.ColorListBox1->visualItemRect(w.ColorListBox1->item(15));
    QTest::mouseClick(w.ColorListBox1->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(w.ColorListBox1->ItemIndex(), 15);
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(win.preview(5, 100), (imaging::Rgb{255, 255, 255}));
}

TEST(ColourList, TypeAhead)
{
    TColorListBox list;
    list.show();
    QSignalSpy clicks(&list, &TColorListBox::OnClick);
    struct Step {
        const char *keys; // '\b' is Backspace
        int index;        // selected afterwards
        int fired;        // OnClick count so far
    };
    const Step steps[] = {
        {"clw", 15, 3},     // c, l: clBlack (the first item beginning so); w: clWhite, before clWindow
        {"h", 15, 4},       // "clwh": clWhite, fired although already selected
        {"q", 15, 4},       // "clwhq" begins no item: nothing
        {"\b", 15, 5},      // back to "clwh": clWhite again
        {"\b\b\b\b", 0, 9}, // emptied: clBlack
    };
    for (const auto &s : steps) {
        for (const char *k = s.keys; *k; ++k) {
            if (*k == '\b')
                QTest::keyClick(&list, Qt::Key_Backspace);
            else
                QTest::keyClick(&list, *k);
        }
        EXPECT_EQ(list.ItemIndex(), s.index) << s.keys;
        EXPECT_EQ(clicks.count(), s.fired) << s.keys;
    }
}

TEST(ColourList, TypeAheadRestartsAfterAPause)
{
    TColorListBox list;
    list.show();
    QTest::keyClicks(&list, "clb");
    EXPECT_EQ(list.item(list.ItemIndex())->text(), "clBlack");
    QTest::qWait(TColorListBox::TypeAheadResetMs + 100);
    QTest::keyClicks(&list, "cl3");
    EXPECT_EQ(list.item(list.ItemIndex())->text(), "cl3DDkShadow");
}

// Swatches as painted: a frame in the colour itself, black round a colour
// with a component above 192, white round a dark selected one.
TEST(ColourList, SwatchFramesAndRowHeight)
{
    const struct {
        int selected, row, x, y;
        QColor colour;
        bool equal; // false: anything but `colour`
    } cases[] = {
        {13, 1, 1, 1, QColor(128, 0, 0), true}, // clMaroon: no component above 192
        {13, 1, 10, 7, QColor(128, 0, 0), true},
        {13, 8, 1, 1, QColor(192, 192, 192), true}, // clSilver: not above 192 either
        {13, 9, 1, 1, QColor(0, 0, 0), true},       // clRed: black frame
        {13, 9, 19, 14, QColor(0, 0, 0), true},
        {13, 9, 2, 2, QColor(255, 0, 0), true},
        {13, 9, 0, 0, QColor(0, 0, 0), false}, // outside the swatch: the row background
        {13, 9, 20, 15, QColor(0, 0, 0), false},
        {1, 1, 1, 1, QColor(255, 255, 255), true}, // clMaroon selected: white frame
        {1, 1, 5, 5, QColor(128, 0, 0), true},
    };
    for (const int selected : {13, 1}) {
        TColorListBox list;
        list.resize(103, 182);
        list.setItemIndex(selected);
        list.show();
        QTest::qWait(20);
        EXPECT_EQ(list.visualItemRect(list.item(1)).height(), TColorListBox::RowHeight);
        list.scrollToTop();
        const QImage shot = list.viewport()->grab().toImage();
        for (const auto &c : cases) {
            if (c.selected != selected)
                continue;
            const QRect r = list.visualItemRect(list.item(c.row));
            const QColor at = shot.pixelColor(r.left() + c.x, r.top() + c.y);
            EXPECT_EQ(at == c.colour, c.equal) << "selected " << selected << " row " << c.row << " at " << c.x << ","
                                               << c.y << ": " << at.name().toStdString();
        }
    }
}

// At a large scale the screen is narrower in window units: the window keeps
// its place where it fits and is otherwise moved just enough to be whole.
TEST(MainWindow, OpensAtItsPlaceWhereItFitsElseWholeOnItsScreen)
{
    const struct {
        QRect room;
        QPoint expected;
    } cases[] = {
        {{0, 0, 1280, 800}, TfrmMain::DesignedPosition},
        {{0, 0, 1280 * 2 / 3, 800 * 2 / 3}, {853 - 461, 0}}, // 1.5x on 1280 x 800
        {{0, 0, 640, 400}, {640 - 461, 0}},                  // 2x
        {{0, 30, 1280, 770}, {422, 30}},                     // a panel along the top
        {{0, 0, 300, 100}, {0, 0}},                          // too small: the top left corner stays in
    };
    for (const auto &c : cases)
        EXPECT_EQ(fitOnScreen(TfrmMain::DesignedPosition, TfrmMain::DesignedSize, c.room), c.expected)
            << c.room.width() << "x" << c.room.height();
}

TEST(Drop, FirstAcceptedNameIsLoadedAndTheRestNotRead)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("b.PNG"), solid(3, 3, {1, 2, 3, 255}));
    Window win;
    const QString notes = QString::fromStdString(dir.file("notes.txt"));
    const QString b = QString::fromStdString(dir.file("b.PNG"));
    const QString c = QString::fromStdString(dir.file("c.jpg")); // does not exist: must not be tried
    win.w.WMDropFiles({notes, b, c});
    EXPECT_EQ(win.w.txtPatch->text(), b);
    EXPECT_EQ(win.w.imgOld->picture().width(), 3);
    EXPECT_EQ(win.preview(100, 146), (imaging::Rgb{1, 2, 3}));
}

TEST(Drop, NamesWithoutAcceptedExtensionsChangeNothing)
{
    Window win;
    win.w.WMDropFiles({"/tmp/notes.txt", "/tmp/README", "/tmp/link.lnk", "/tmp/a.jpg/", "/tmp/x.JPG\u00E9"});
    EXPECT_TRUE(win.w.txtPatch->text().isEmpty());
    EXPECT_FALSE(win.w.btnSave->isEnabled());
}

// A drop takes a name by its extension, A to Z in any case, and tries to load
// it; other extensions are passed over.
TEST(Drop, TakesTheNineExtensionsInAnyCase)
{
    const std::pair<const char *, bool> cases[] = {
        {"a.jpg", true},  {"a.PNG", true},   {"a.Jpeg", true},     {"a.bmp", true}, {"a.TIF", true},
        {"a.tiff", true}, {"a.ICO", true},   {"a.emf", true},      {"a.WmF", true}, {"a.gif", false},
        {"a.jpe", false}, {"a.webp", false}, {"a.png.txt", false},
    };
    for (const auto &[name, taken] : cases) {
        Window win;
        const QString path = QStringLiteral("/nonexistent-folder/") + QString::fromLatin1(name);
        const std::string error = errorOf([&] { win.w.WMDropFiles({path}); });
        EXPECT_EQ(error != "(no error)", taken) << name << ": " << error;
        EXPECT_EQ(win.w.txtPatch->text(), taken ? path : QString()) << name;
    }
}

TEST(Drop, FolderNamedLikeAPictureIsAcceptedAndFailsToOpen)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("pictures.jpg"));
    Window win;
    const QString folder = QString::fromStdString(dir.file("pictures.jpg"));
    EXPECT_EQ(errorOf([&] {
                  win.w.WMDropFiles({folder, "/tmp/other.png"});
              }),
              "Cannot open file \"" + folder.toStdString() + "\". Is a directory");
    EXPECT_EQ(win.w.txtPatch->text(), folder);
}

TEST(Drop, LongNamesAreCutTo255Units)
{
    Window win;
    const QString longer = "/tmp/" + QString(250, u'y') + ".png";       // cut inside the name: no extension left
    const QString cutToPng = "/tmp/" + QString(246, u'z') + ".pngTAIL"; // cut just after ".png"
    win.w.WMDropFiles({longer});
    EXPECT_TRUE(win.w.txtPatch->text().isEmpty());
    EXPECT_NE(errorOf([&] { win.w.WMDropFiles({cutToPng}); }), "(no error)");
    EXPECT_EQ(win.w.txtPatch->text(), cutToPng.left(255));
    EXPECT_TRUE(win.w.txtPatch->text().endsWith(".png"));
}

TEST(Drop, RealDropEventDeliversLocalFilesInOrder)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("first.png"), solid(2, 2, {9, 9, 9, 255}));
    testing_support::writePngRgba(dir.file("second.png"), solid(4, 4, {9, 9, 9, 255}));
    Window win;
    QMimeData mime;
    mime.setUrls({QUrl("https://example.com/remote.png"),
                  QUrl::fromLocalFile(QString::fromStdString(dir.file("first.png"))),
                  QUrl::fromLocalFile(QString::fromStdString(dir.file("second.png")))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&win.w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&win.w, &drop);
    EXPECT_TRUE(drop.isAccepted());
    QCoreApplication::processEvents();
    EXPECT_EQ(win.w.imgOld->picture().width(), 2);
}

// The files are only read: a source offering Move as well is answered Copy at
// every step (the X11 answer to a Move-only source is the end-to-end test's).
TEST(Drop, IsTakenAsACopyWhenTheSourceOffersMoveToo)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), solid(2, 2, {9, 9, 9, 255}));
    Window win;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("a.png")))});
    const Qt::DropActions offered = Qt::MoveAction | Qt::CopyAction;
    QDragEnterEvent enter(QPoint(50, 50), offered, &mime, Qt::LeftButton, Qt::ShiftModifier); // Shift: Move proposed
    ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(&win.w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(QPoint(60, 60), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&win.w, &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(60, 60), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&win.w, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    QCoreApplication::processEvents();
    EXPECT_EQ(win.w.imgOld->picture().width(), 2);
}

TEST(Drop, IsFinishedBeforeTheLoadAndItsErrorBox)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.png"));
    Window win;
    auto *app = ZanquilApplication::instance();
    const auto keep = app->errorBox;
    QStringList shown;
    app->errorBox = [&](const QString &, const QString &text) { shown << text; };
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("folder.png")))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&win.w, &enter);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&win.w, &drop);
    // The drop event has returned (the drag source is told it is done) with nothing loaded or shown yet.
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(win.w.txtPatch->text().isEmpty());
    QCoreApplication::processEvents();
    app->errorBox = keep;
    EXPECT_EQ(win.w.txtPatch->text().toStdString(), dir.file("folder.png"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Cannot open file")) << shown[0].toStdString();
}

// A load or a save that takes a while leaves the window painting, as while a
// box is open: a key pressed meanwhile waits until it ends, a drop is
// refused, a drop taken just before is loaded after it; the picture and the
// saved bytes are what they were without.
namespace {

// Counts the paint events of the widget it filters.
struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

TEST(MainWindow, PaintsDuringALongLoadAndSaveAndKeepsWhatComesMeanwhile)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("large.png"), solid(4000, 3000, {30, 60, 90, 128}));
    testing_support::writePngRgba(dir.file("next.png"), solid(2, 2, {9, 9, 9, 255}));
    Window win;
    win.w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win.w));
    QApplication::setActiveWindow(&win.w);
    win.w.btnOpen->setFocus();
    PaintCounter paints;
    win.w.installEventFilter(&paints);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("next.png")))});

    struct During {
        bool ran = false, dropRefused = false;
    };
    // Runs at the first turn of the event loop after `work` started, and notes what it saw.
    const auto meanwhile = [&](During &seen, const std::function<void()> &also) {
        QTimer::singleShot(0, &win.w, [&, also] {
            seen.ran = true;
            QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&win.w, &enter);
            seen.dropRefused = !enter.isAccepted();
            also();
        });
    };

    During load;
    meanwhile(load, [&] {
        QCoreApplication::postEvent(win.w.btnOpen, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        // A drop's load asked for meanwhile.
        QMetaObject::invokeMethod(
            &win.w, [&] { win.w.WMDropFiles({QString::fromStdString(dir.file("next.png"))}); }, Qt::QueuedConnection);
    });
    win.w.update(); // painted before the work ends only if the window paints meanwhile
    int paintsBefore = paints.count;
    win.w.LoadPicture(QString::fromStdString(dir.file("large.png")));
    EXPECT_TRUE(load.ran);
    EXPECT_GT(paints.count, paintsBefore);
    EXPECT_TRUE(load.dropRefused);
    EXPECT_EQ(win.w.imgOld->picture().width(), 4000);
    EXPECT_EQ(win.open->shown, 0);
    // After it, in order: the key, then the drop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return win.w.imgOld->picture().width() == 2; }, 10000));
    EXPECT_EQ(win.open->shown, 1);

    win.w.LoadPicture(QString::fromStdString(dir.file("large.png")));
    win.save->answers = {QString::fromStdString(dir.file("out"))};
    During save;
    meanwhile(save, [] {});
    win.w.update();
    paintsBefore = paints.count;
    win.w.btnSaveClick();
    EXPECT_TRUE(save.ran);
    EXPECT_GT(paints.count, paintsBefore);
    EXPECT_TRUE(save.dropRefused);
    imaging::EncodedFile expected;
    imaging::exportComposition(imaging::HeldPicture{win.w.imgOld->picture()}, win.w.ColorListBox1->Selected(),
                               imaging::ToMemory{expected});
    EXPECT_EQ(testing_support::readBytes(dir.file("out.jpg")),
              std::vector<uint8_t>(expected.data(), expected.data() + expected.size));

    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&win.w, &enter);
    EXPECT_TRUE(enter.isAccepted()); // taken again once the work is done
}

namespace {

// An EMF of 800 x 400 pixels whose text takes a while to draw: `runs` lines
// of large turned text in a few faces.
std::vector<uint8_t> slowTextMetafile(int runs)
{
    metafile_test::Emf emf(80000, 40000, 1000, 1000);
    const char *const faces[] = {"Arial", "Times New Roman", "Courier New"};
    const std::string line = "The quick brown fox jumps over the lazy dog";
    for (int n = 0; n < runs; ++n) {
        testing_support::Bytes font;
        font.u32(1).i32(-40 - n % 30).i32(0).i32(n % 12 * 300).i32(n % 12 * 300).i32(n % 2 ? 700 : 400);
        font.u8(n % 3 == 0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(4).u8(0);
        for (const char *c = faces[n % 3]; *c; ++c)
            font.u16(static_cast<uint8_t>(*c));
        font.pad(64 - 2 * std::strlen(faces[n % 3]));
        emf.record(82, font).select(1);
        emf.u32Record(metafile_test::emr::SetTextColor, metafile_test::rgb(static_cast<uint8_t>(n * 40), 0, 120));
        testing_support::Bytes text;
        text.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0); // bounds, graphics mode, scales
        text.i32(n * 37 % 800).i32(n * 53 % 400).u32(static_cast<uint32_t>(line.size())).u32(76).u32(0);
        text.i32(0).i32(0).i32(0).i32(0).u32(0);
        for (const char c : line)
            text.u16(static_cast<uint8_t>(c));
        emf.record(metafile_test::emr::ExtTextOutW, text);
    }
    return emf.bytes();
}

} // namespace

// A metafile is drawn on the worker too, for the preview of its load and of a
// colour change and for its save: the window paints and its timers run while
// the text is drawn, drops are refused, and the preview and the saved bytes
// are those of the same picture drawn on the window's thread.
TEST(MainWindow, PaintsWhileAMetafileIsDrawnAndShowsAndSavesTheSamePixels)
{
    TempDir dir;
    testing_support::writeBytes(dir.file("slow.emf"), slowTextMetafile(120));
    Window win;
    win.w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win.w));
    PaintCounter paints;
    win.w.installEventFilter(&paints);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("slow.emf")))});

    struct Seen {
        bool ran = false, dropRefused = false;
        int paints = 0;
    };
    // Notes whether the event loop turned while `work` ran: a call queued
    // before it ran, and the window painted.
    const auto during = [&](const std::function<void()> &work) {
        const auto seen = std::make_shared<Seen>();
        QTimer::singleShot(0, &win.w, [&, seen] {
            seen->ran = true;
            QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&win.w, &enter);
            seen->dropRefused = !enter.isAccepted();
        });
        win.w.update(); // painted before the work ends only if the window paints meanwhile
        const int paintsBefore = paints.count;
        work();
        Seen meanwhile = *seen;
        meanwhile.paints = paints.count - paintsBefore;
        QCoreApplication::processEvents(); // the queued call, had it not run meanwhile
        return meanwhile;
    };
    const auto previewIsDrawnHere = [&] {
        imaging::Raster here;
        imaging::composePreview(here, win.w.imgOld->picture(), win.w.ColorListBox1->Selected(),
                                imaging::defaultSystemColors(), win.w.imgView->width(), win.w.imgView->height());
        const imaging::Raster &shown = win.w.imgView->bitmap();
        return here.width() == shown.width() && here.height() == shown.height()
               && std::memcmp(here.row(0), shown.row(0), here.stride() * static_cast<size_t>(here.height())) == 0;
    };

    const Seen load = during([&] { win.w.LoadPicture(QString::fromStdString(dir.file("slow.emf"))); });
    EXPECT_EQ(win.w.imgOld->picture().width(), 800);
    EXPECT_TRUE(previewIsDrawnHere());
    win.w.ColorListBox1->setItemIndex(3);
    const Seen colour = during([&] { win.w.ColorListBox1Click(); });
    EXPECT_TRUE(previewIsDrawnHere());
    win.save->answers = {QString::fromStdString(dir.file("out"))};
    const Seen save = during([&] { win.w.btnSaveClick(); });
    imaging::EncodedFile expected;
    imaging::exportComposition(imaging::HeldPicture{win.w.imgOld->picture()}, win.w.ColorListBox1->Selected(),
                               imaging::ToMemory{expected});
    EXPECT_EQ(testing_support::readBytes(dir.file("out.jpg")),
              std::vector<uint8_t>(expected.data(), expected.data() + expected.size));

    for (const auto &[what, seen] : {std::pair{"load", load}, {"colour", colour}, {"save", save}}) {
        EXPECT_TRUE(seen.ran) << what;
        EXPECT_GT(seen.paints, 0) << what;
        EXPECT_TRUE(seen.dropRefused) << what;
    }
}

TEST(MainWindow, PathFieldShowsTheBeginningOfALongPath)
{
    TempDir dir;
    const std::string deep = dir.file(std::string(120, 'd') + "/" + std::string(100, 'e') + "/missing.png");
    Window win;
    win.w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win.w));
    errorOf([&] { win.w.LoadPicture(QString::fromStdString(deep)); });
    EXPECT_EQ(win.w.txtPatch->cursorPosition(), 0);
    // The field is scrolled to its start: the text cursor sits at the left edge.
    EXPECT_LT(win.w.txtPatch->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 8);
}

TEST(Browse, ConfirmedNameIsLoadedAndCancelChangesNothing)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), solid(5, 5, {0, 0, 0, 255}));
    Window win;
    win.open->answers = {std::nullopt, QString::fromStdString(dir.file("a.png"))};
    win.w.btnOpenClick();
    EXPECT_TRUE(win.w.txtPatch->text().isEmpty());
    EXPECT_FALSE(win.w.btnSave->isEnabled());
    win.w.btnOpenClick();
    EXPECT_EQ(win.w.txtPatch->text().toStdString(), dir.file("a.png"));
    EXPECT_TRUE(win.w.btnSave->isEnabled());
    EXPECT_EQ(win.open->shown, 2);
}

TEST(Browse, UnknownExtensionsAndMissingFilesReachTheErrorDisplay)
{
    Window win;
    QStringList shown;
    auto *app = ZanquilApplication::instance();
    const auto saved = app->errorBox;
    app->errorBox = [&](const QString &caption, const QString &text) { shown << caption + "|" + text; };
    win.open->answers = {"/tmp/picture.gif", "/tmp/PICTURE"};
    // Through the real button, so that the exception leaves a Qt event handler.
    QTest::mouseClick(win.w.btnOpen, Qt::LeftButton);
    QTest::mouseClick(win.w.btnOpen, Qt::LeftButton);
    app->errorBox = saved;
    EXPECT_EQ(shown, (QStringList{"Zanquil图片处理器|Unknown picture file extension (.gif)",
                                  "Zanquil图片处理器|Unknown picture file extension (.)"}));
    EXPECT_EQ(win.w.txtPatch->text(), "/tmp/PICTURE");
}

TEST(Save, WritesTheNamePlusJpgAndKeepsTheName)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), solid(30, 20, {0, 0, 0, 0}));
    Window win;
    win.w.LoadPicture(QString::fromStdString(dir.file("a.png")));
    const QString base = QString::fromStdString(dir.file(""));
    win.save->answers = {std::nullopt, base + "holiday", base + "holiday.jpg", base + "photo.png"};

    win.w.ColorListBox1->setItemIndex(15); // white, chosen after the load
    win.w.btnSaveClick();                  // cancelled
    EXPECT_EQ(win.save->filterAtShow, "jpeg文件(*.jpg *.jpge)|*.jpg");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_EQ(win.preview(0, 0), Magenta); // a save leaves the preview alone

    win.w.btnSaveClick();
    win.w.btnSaveClick();
    EXPECT_EQ(win.save->nameAtShow, base + "holiday"); // as confirmed, without ".jpg"
    win.w.btnSaveClick();
    for (const char *name : {"holiday.jpg", "holiday.jpg.jpg", "photo.png.jpg"}) {
        const imaging::Raster back = testing_support::decodeJpegFile(dir.file(name));
        EXPECT_EQ(back.width(), 30) << name;
        EXPECT_EQ(back.height(), 85) << name;
        EXPECT_NEAR(back.pixel(0, 0).g, 255, 3) << name; // white, the colour chosen after the load
    }
}

TEST(Save, FailureGoesToTheErrorDisplayAndTheWindowStaysUsable)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), solid(3, 3, {0, 0, 0, 255}));
    Window win;
    win.w.LoadPicture(QString::fromStdString(dir.file("a.png")));
    win.save->answers = {QString::fromStdString(dir.file("no/such/dir/out"))};
    QStringList shown;
    auto *app = ZanquilApplication::instance();
    const auto saved = app->errorBox;
    app->errorBox = [&](const QString &, const QString &text) { shown << text; };
    QTest::mouseClick(win.w.btnSave, Qt::LeftButton);
    app->errorBox = saved;
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].toStdString(),
              "Cannot create file \"" + dir.file("no/such/dir/out") + ".jpg\". No such file or directory.");
    EXPECT_TRUE(win.w.btnSave->isEnabled());
}

TEST(MainWindow, HintsComeFromTheFirstControlUpTheChainThatHasOneAlsoWhenDisabled)
{
    Window win;
    TfrmMain &w = win.w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const struct {
        QWidget *control;
        QString hint;
    } cases[] = {
        {w.btnSave, "保存已处理的图片"},                         // disabled
        {w.ColorListBox1->viewport(), "单击颜色设置背景并预览"}, // disabled
        {w.btnOpen, "导入待处理的图片"},
        {w.txtPatch, "使用说明：1.导入图片(支持拖放) 2.单击颜色 3.保存"},
        {w.imgView, "使用说明：1.导入图片(支持拖放) 2.单击颜色 3.保存"},
        {w.GroupBox1, "使用说明：1.导入图片(支持拖放) 2.单击颜色 3.保存"},
    };
    for (const auto &c : cases) {
        QToolTip::hideText();
        QTest::qWait(50);
        const QPoint local = c.control->rect().center();
        QHelpEvent help(QEvent::ToolTip, local, c.control->mapToGlobal(local));
        QApplication::sendEvent(c.control, &help);
        EXPECT_TRUE(QToolTip::isVisible()) << c.control->objectName().toStdString();
        EXPECT_EQ(QToolTip::text(), c.hint) << c.control->objectName().toStdString();
    }
    QToolTip::hideText();
}

namespace {

// System colours that note the cursor shown while they are asked for: the
// composition asks for its colour in the middle of a load and of a save.
struct CursorWatchingColors final : imaging::SystemColorProvider {
    mutable std::vector<Qt::CursorShape> seen;
    imaging::Rgb systemColor(int index) const override
    {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        seen.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
        return imaging::defaultSystemColors().systemColor(index);
    }
};

} // namespace

// A load or a save shows the busy cursor until it ends, also when it fails.
TEST(MainWindow, LoadAndSaveShowTheBusyCursorUntilTheyEnd)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), solid(4, 4, {0, 0, 0, 0}));
    CursorWatchingColors colors;
    TfrmMain w(&colors);
    auto *save = new ScriptedDialog;
    w.SavePictureDialog1.reset(save);
    w.FormCreate();
    w.ColorListBox1->setItemIndex(25); // a system colour
    colors.seen.clear();
    w.LoadPicture(QString::fromStdString(dir.file("a.png")));
    ASSERT_FALSE(colors.seen.empty());
    EXPECT_EQ(colors.seen.back(), Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    colors.seen.clear();
    save->answers = {QString::fromStdString(dir.file("out"))};
    w.btnSaveClick();
    ASSERT_FALSE(colors.seen.empty());
    EXPECT_EQ(colors.seen.back(), Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.jpg")));

    EXPECT_ANY_THROW(w.LoadPicture(QString::fromStdString(dir.file("missing.png"))));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    save->answers = {QString::fromStdString(dir.file("no/such/folder/out"))};
    EXPECT_ANY_THROW(w.btnSaveClick());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
