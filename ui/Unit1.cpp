#include "Unit1.h"

#include "compose.h"
#include "export.h"
#include "formats.h"
#include "ui_Unit1.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <array>

TfrmMain::TfrmMain(const imaging::SystemColorProvider *systemColors, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TfrmMain>()),
      systemColors_(systemColors ? systemColors : &imaging::defaultSystemColors())
{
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

    // A fixed tool window that stays on top: minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    // Under the theme's application-wide style sheet Qt does not pass a window's
    // font on to nested controls, so each control is given it.
    for (QWidget *control : findChildren<QWidget *>())
        control->setFont(font);
    setFixedSize(461, 215);
    setAttribute(Qt::WA_AlwaysShowToolTips); // hints also while another window is active
    move(422, 0);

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
    setAcceptDrops(true);
    ColorListBox1->setItemIndex(13);
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        btnOpen->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TfrmMain::ComposeInto(TImage *target)
{
    const imaging::PictureHolder &holder = imgOld->picture();
    const imaging::TColor color = ColorListBox1->Selected();
    if (target->Stretch) {
        // A stretched control only needs the composition's pixels that it shows.
        imaging::composePreview(target->bitmap(), holder, color, *systemColors_, target->width(),
                                target->height());
    } else if (imaging::compositionFitsJpeg(holder)) {
        imaging::ComposeInto(target->bitmap(), holder, color, *systemColors_);
    } else {
        // Never encodable: the save reports it, without building it first.
        target->bitmap() = imaging::Raster();
    }
    target->bitmapChanged();
}

void TfrmMain::ColorListBox1Click() { ComposeInto(imgView); }

void TfrmMain::LoadPicture(const QString &path)
{
    txtPatch->setText(path);
    txtPatch->setCursorPosition(0); // a long path shows its beginning
    PicturePath = path;
    imgOld->loadPicture(PicturePath);
    btnSave->setEnabled(true);
    ColorListBox1->setEnabled(true);
    ComposeInto(imgView);
}

void TfrmMain::btnOpenClick()
{
    if (!OpenPictureDialog1->Execute(this))
        return;
    LoadPicture(OpenPictureDialog1->FileName);
}

void TfrmMain::btnSaveClick()
{
    SavePictureDialog1->Filter = QStringLiteral("jpeg文件(*.jpg *.jpge)|*.jpg");
    if (!SavePictureDialog1->Execute(this))
        return;
    const QString target = SavePictureDialog1->FileName + QStringLiteral(".jpg");
    imaging::exportComposition(imaging::HeldPicture{imgOld->picture()}, ColorListBox1->Selected(),
                               imaging::ToFile{target.toStdString()}, *systemColors_);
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
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent *event)
{
    QStringList names;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            names << url.toLocalFile();
    event->acceptProposedAction();
    // The drop is finished once this returns; the load and any error box come after,
    // so the drag source is not kept waiting while the box is open.
    QMetaObject::invokeMethod(this, [this, names] { WMDropFiles(names); }, Qt::QueuedConnection);
}
