#include "Unit1.h"

#include "accessible.h"
#include "compose.h"
#include "export.h"
#include "formats.h"
#include "ui_Unit1.h"
#include "x11_drops.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <utility>

QPoint fitOnScreen(QPoint designed, QSize size, const QRect &room)
{
    const int x = std::max(room.left(), std::min(designed.x(), room.right() + 1 - size.width()));
    const int y = std::max(room.top(), std::min(designed.y(), room.bottom() + 1 - size.height()));
    return {x, y};
}

namespace {

// The designed place wherever the window fits there, else moved just far
// enough to be whole on the screen it opens on (a large scale factor makes a
// screen narrower in window units).
QPoint positionOnScreen(QPoint designed, QSize size)
{
    const QScreen *screen = QGuiApplication::screenAt(designed);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? fitOnScreen(designed, size, screen->availableGeometry()) : designed;
}

} // namespace

// A fixed tool window that stays on top: minimise and close, no maximise. Given
// at construction: changed later, they make Qt style every control again.
constexpr Qt::WindowFlags MainWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                            | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                                            | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint;

TfrmMain::TfrmMain(const imaging::SystemColorProvider *systemColors, QWidget *parent)
    : QWidget(parent, MainWindowFlags), ui_(std::make_unique<Ui::TfrmMain>()),
      systemColors_(systemColors ? systemColors : &imaging::defaultSystemColors())
{
    installAccessibility();
    ui_->setupUi(this);
    imgOld = ui_->imgOld;
    imgNew = ui_->imgNew;
    GroupBox1 = ui_->GroupBox1;
    ColorListBox1 = ui_->ColorListBox1;
    btnOpen = ui_->btnOpen;
    txtPatch = ui_->txtPatch;
    btnSave = ui_->btnSave;
    imgView = ui_->imgView;
    OpenPictureDialog1 = std::make_unique<TOpenPictureDialog>();
    SavePictureDialog1 = std::make_unique<TSavePictureDialog>();

    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    // Under the theme's application-wide style sheet Qt does not pass a window's
    // font on to nested controls, so each control is given it.
    for (QWidget *control : findChildren<QWidget *>())
        control->setFont(font);
    setFixedSize(DesignedSize);
    setAttribute(Qt::WA_AlwaysShowToolTips); // hints also while another window is active
    move(positionOnScreen(DesignedPosition, DesignedSize));

    imgOld->AutoSize = true;
    imgNew->AutoSize = true;
    imgView->Stretch = true;
    imgOld->picture() = imaging::PictureHolder(imgOld->width(), imgOld->height());
    ColorListBox1->setSystemColors(systemColors_);
    txtPatch->setContextMenuPolicy(Qt::DefaultContextMenu);

    connect(btnOpen, &QPushButton::clicked, this, &TfrmMain::btnOpenClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmMain::btnSaveClick);
    connect(ColorListBox1, &TColorListBox::OnClick, this, &TfrmMain::ColorListBox1Click);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate()
{
    takeX11DropsAsCopies();
    setAcceptDrops(true);
    ColorListBox1->setItemIndex(imaging::DefaultColorIndex);
}

// The window is placed before it has a frame; once the window manager has
// framed it, the frame is what must be whole on the screen.
void TfrmMain::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    const QRect frame = frameGeometry();
    if (framePlaced_ || !isVisible() || frame.size() == size())
        return;
    framePlaced_ = true;
    const QPoint place = positionOnScreen(DesignedPosition, frame.size());
    if (place != frame.topLeft())
        move(place);
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        btnOpen->setFocus(Qt::ActiveWindowFocusReason);
    }
}

// Return and Enter click the focused push button, as on the platform the window
// comes from; a Qt button takes them only inside a dialog and passes them on here.
void TfrmMain::keyPressEvent(QKeyEvent *event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

namespace {

// The busy cursor for as long as a load, a save or a metafile's composition
// lasts, sent to the X server at once rather than with the next batch of
// requests.
class BusyCursor {
public:
    BusyCursor()
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 && x11->connection())
            xcb_flush(x11->connection());
    }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// A picture without a pixel grid (a metafile) is played at each composition,
// which can take long.
bool paintsItself(const imaging::PictureHolder &held) { return held.picture() && !held.picture()->pixels(); }

// Fills Qt's font database here, on the window's thread, before a metafile
// is first played on a worker: the worker then only looks fonts up.
void fillFontDatabaseHere()
{
    static bool filled = false;
    if (!filled)
        (void)QFontDatabase::families();
    filled = true;
}

} // namespace

void TfrmMain::ComposeInto(TImage *target)
{
    const imaging::PictureHolder &held = imgOld->picture();
    const int width = target->width(), height = target->height();
    // The preview is stretched: it only needs the composition's pixels that it shows.
    if (!paintsItself(held)) {
        imaging::composePreview(target->bitmap(), held, ColorListBox1->Selected(), *systemColors_, width, height);
        target->bitmapChanged();
        return;
    }
    const BusyCursor busy;
    // The colour is resolved here, where the desktop's colours are read.
    const imaging::Rgb colour = imaging::resolveColor(ColorListBox1->Selected(), *systemColors_);
    fillFontDatabaseHere();
    imaging::Raster composed;
    whileWindowPaints([&] {
        imaging::composePreview(composed, held, imaging::rgbColor(colour.r, colour.g, colour.b), *systemColors_, width,
                                height);
    });
    target->bitmap() = std::move(composed);
    target->bitmapChanged();
}

void TfrmMain::whileWindowPaints(const std::function<void()> &work)
{
    std::exception_ptr failure;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    working_ = true;
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents); // returns at once when the program is quitting
    thread->wait();
    working_ = false;
    for (std::function<void()> &call : std::exchange(deferred_, {}))
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

bool TfrmMain::deferredWhileWorking(std::function<void()> call)
{
    if (!working_)
        return false;
    deferred_.push_back(std::move(call));
    return true;
}

void TfrmMain::ColorListBox1Click()
{
    if (deferredWhileWorking([this] { ColorListBox1Click(); }))
        return;
    ComposeInto(imgView);
}

void TfrmMain::LoadPicture(const QString &path)
{
    if (deferredWhileWorking([this, path] { LoadPicture(path); }))
        return;
    txtPatch->setText(path);
    txtPatch->setCursorPosition(0); // a long path shows its beginning
    PicturePath = path;
    const BusyCursor busy;
    const std::string name = PicturePath.toStdString();
    std::unique_ptr<imaging::Picture> loaded;
    whileWindowPaints([&] { loaded = imaging::loadPictureFile(name); });
    imgOld->assignPicture(std::move(loaded));
    btnSave->setEnabled(true);
    ColorListBox1->setEnabled(true);
    ComposeInto(imgView);
}

void TfrmMain::btnOpenClick()
{
    if (deferredWhileWorking([this] { btnOpenClick(); }))
        return;
    if (!OpenPictureDialog1->Execute(this))
        return;
    LoadPicture(OpenPictureDialog1->FileName);
}

void TfrmMain::btnSaveClick()
{
    if (deferredWhileWorking([this] { btnSaveClick(); }))
        return;
    SavePictureDialog1->Filter = QStringLiteral("jpeg文件(*.jpg *.jpge)|*.jpg");
    if (!SavePictureDialog1->Execute(this))
        return;
    const QString target = SavePictureDialog1->FileName + QStringLiteral(".jpg");
    const BusyCursor busy;
    const imaging::PictureHolder &held = imgOld->picture();
    // The colour is resolved here, where the desktop's colours are read.
    const imaging::Rgb colour = imaging::resolveColor(ColorListBox1->Selected(), *systemColors_);
    const auto save = [&] {
        imaging::exportComposition(imaging::HeldPicture{held}, imaging::rgbColor(colour.r, colour.g, colour.b),
                                   imaging::ToFile{target.toStdString()});
    };
    if (paintsItself(held))
        fillFontDatabaseHere();
    whileWindowPaints(save);
}

namespace {

// The extensions a drop accepts, dot included, in the order they are tested.
constexpr std::array<QLatin1StringView, 9> AcceptedDropExtensions = {
    QLatin1StringView(".jpg"), QLatin1StringView(".png"), QLatin1StringView(".jpeg"),
    QLatin1StringView(".bmp"), QLatin1StringView(".tif"), QLatin1StringView(".tiff"),
    QLatin1StringView(".ico"), QLatin1StringView(".emf"), QLatin1StringView(".wmf")};

} // namespace

void TfrmMain::WMDropFiles(const QStringList &names)
{
    for (const QString &dropped : names) {
        const QString name = dropped.left(DropNameLimit);
        QString ext = QString::fromStdString(imaging::fileExtension(name.toStdString()));
        for (QChar &c : ext)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A')); // A to Z only
        for (const QLatin1StringView accepted : AcceptedDropExtensions) {
            if (ext == accepted) {
                LoadPicture(name);
                return; // the names after it are not read
            }
        }
    }
}

void TfrmMain::dragEnterEvent(QDragEnterEvent *event)
{
    if (working_) {
        event->ignore(); // refused as while a box is open
        return;
    }
    if (event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::CopyAction); // the files are only read
        event->accept();
    }
}

void TfrmMain::dragMoveEvent(QDragMoveEvent *event)
{
    if (working_) {
        event->ignore();
        return;
    }
    if (event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void TfrmMain::dropEvent(QDropEvent *event)
{
    if (working_) {
        event->ignore();
        return;
    }
    QStringList names;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            names << url.toLocalFile();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drop is finished once this returns; the load and any error box come after,
    // so the drag source is not kept waiting while the box is open.
    QMetaObject::invokeMethod(
        this, [this, names] { WMDropFiles(names); }, Qt::QueuedConnection);
}
