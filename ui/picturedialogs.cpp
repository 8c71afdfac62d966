#include "picturedialogs.h"

#include "compose.h"
#include "formats.h"
#include "inputfile.h"
#include "picture_holder.h"
#include "readers.h"
#include "row_reducer.h"
#include "window_caption.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

std::vector<FilterEntry> parseFilter(const QString &filter)
{
    std::vector<FilterEntry> out;
    const QStringList parts = filter.split('|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out.push_back({parts[i], parts[i + 1].split(';', Qt::SkipEmptyParts)});
    return out;
}

QString pictureOpenFilter()
{
    QStringList masks, entries;
    const auto &table = imaging::PictureFormatTable();
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        const QString ext = QString::fromLatin1(it->extension.data(), static_cast<qsizetype>(it->extension.size()));
        const QString desc =
            QString::fromLatin1(it->description.data(), static_cast<qsizetype>(it->description.size()));
        const QString mask = QStringLiteral("*.") + ext;
        masks << mask;
        entries << QStringLiteral("%1 (%2)|%2").arg(desc, mask);
    }
    const QString all = masks.join(';');
    return QStringLiteral("All (%1)|%1|").arg(all) + entries.join('|');
}

namespace {

// Lists files by the selected entry's own masks; Qt would read masks out of
// the entry's text instead, and the two differ ("*.jpg *.jpge" lists *.jpg).
class MaskFilter : public QSortFilterProxyModel {
public:
    QStringList masks;
    void setMasks(const QStringList &m)
    {
        masks = m;
        regexes.clear();
        for (const QString &mask : m)
            regexes.push_back(QRegularExpression(QRegularExpression::wildcardToRegularExpression(mask),
                                                 QRegularExpression::CaseInsensitiveOption));
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const auto *fs = qobject_cast<const QFileSystemModel *>(sourceModel());
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        if (!fs || fs->isDir(index))
            return true;
        const QString name = fs->fileName(index);
        for (const auto &re : regexes)
            if (re.match(name).hasMatch())
                return true;
        return false;
    }

private:
    std::vector<QRegularExpression> regexes;
};

// What the dialogs remember for the rest of the run, and only for it: the
// folders visited and the view the user chose. Qt would keep these in a
// settings file, which this program does not write.
struct DialogMemory {
    QStringList history;
    QFileDialog::ViewMode viewMode = QFileDialog::Detail;
};

DialogMemory &dialogMemory()
{
    static DialogMemory memory;
    return memory;
}

// Sizes the detail view's columns to what they show each time the listing
// changes, so sizes, types and dates are not cut. The name column takes what
// it needs as far as the others leave room.
void sizeColumnsToContents(QFileDialog &dialog)
{
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    QAbstractItemModel *model = dialog.proxyModel();
    if (!view || !model)
        return;
    auto *pending = new QTimer(view);
    pending->setSingleShot(true);
    pending->setInterval(0); // once per burst of changes
    QObject::connect(pending, &QTimer::timeout, view, [view] {
        QHeaderView *header = view->header();
        int others = 0;
        for (int column = 1; column < header->count(); ++column) {
            view->resizeColumnToContents(column);
            others += header->sectionSize(column);
        }
        // The name column fills what the others leave, so the last one ends at
        // the view's edge (Qt's starting width for it is wider in some locales).
        const int room = view->viewport()->width() - others;
        header->resizeSection(0, std::max(header->minimumSectionSize(), std::max(room, 0)));
    });
    // Also when the dialog is resized.
    struct ResizeWatch : QObject {
        QTimer *pending;
        explicit ResizeWatch(QTimer *t) : QObject(t), pending(t) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Resize)
                pending->start();
            return false;
        }
    };
    view->viewport()->installEventFilter(new ResizeWatch(pending));
    const auto later = [pending] { pending->start(); };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, pending, later);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, pending, later);
    QObject::connect(model, &QAbstractItemModel::dataChanged, pending, later);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, pending, later);
    QObject::connect(model, &QAbstractItemModel::modelReset, pending, later);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, pending, later);
    if (auto *fs = dialog.findChild<QFileSystemModel *>())
        QObject::connect(fs, &QFileSystemModel::directoryLoaded, pending, later);
    pending->start();
}

// The kept name is selected whenever the dialog settles (shown, folder read),
// as a Windows file dialog does, so that typing replaces it; once the user
// has edited the name it is left alone.
void selectKeptNameUntilEdited(QFileDialog &dialog)
{
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return;
    auto select = [edit] {
        if (!edit->isModified())
            edit->selectAll();
    };
    QTimer::singleShot(0, edit, select);
    if (auto *fs = dialog.findChild<QFileSystemModel *>())
        QObject::connect(fs, &QFileSystemModel::directoryLoaded, edit,
                         [edit, select] { QTimer::singleShot(0, edit, select); });
}

// A name typed into the name box selects its row without making it current,
// so it is previewed from here once it names a file; a name of no file
// leaves the last preview.
void previewTypedNames(QFileDialog &dialog, PicturePreviewPane *preview)
{
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return;
    auto *pending = new QTimer(edit);
    pending->setSingleShot(true);
    pending->setInterval(0); // once per burst of keys
    QObject::connect(pending, &QTimer::timeout, preview, [&dialog, edit, preview] {
        const QString typed = edit->text();
        if (typed.isEmpty())
            return;
        const QFileInfo info(dialog.directory(), typed);
        if (info.isFile())
            preview->showFile(info.absoluteFilePath());
    });
    QObject::connect(edit, &QLineEdit::textEdited, pending, [pending] { pending->start(); });
}

// Qt enters a folder named in the name box and leaves its name there, to be
// taken as a name inside that folder; the box is emptied instead.
void emptyNameBoxOnEnteringItsFolder(QFileDialog &dialog)
{
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return;
    auto from = std::make_shared<QString>(dialog.directory().absolutePath());
    const auto entered = [edit, from](const QString &folder) {
        const QString typed = edit->text();
        const QString named = QFileInfo(QDir(*from), typed).canonicalFilePath();
        *from = folder;
        if (!typed.isEmpty() && !named.isEmpty() && named == QDir(folder).canonicalPath())
            edit->clear();
    };
    // A folder typed and confirmed changes the listing's root without a signal of the dialog's.
    QObject::connect(&dialog, &QFileDialog::directoryEntered, edit, entered);
    if (auto *fs = dialog.findChild<QFileSystemModel *>())
        QObject::connect(fs, &QFileSystemModel::rootPathChanged, edit, entered);
}

bool runFileDialog(TFileDialog &d, QWidget *owner, QFileDialog::AcceptMode mode, PicturePreviewPane *preview)
{
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(QFileDialog::AnyFile); // a typed name need not exist
    const std::vector<FilterEntry> entries = parseFilter(d.Filter);
    QStringList texts;
    for (const auto &e : entries)
        texts << e.text;
    auto *proxy = new MaskFilter;
    dialog.setProxyModel(proxy);
    // Texts that Qt cannot read masks from: the proxy above does the listing.
    if (auto *fs = dialog.findChild<QFileSystemModel *>())
        fs->setNameFilterDisables(false);
    dialog.setNameFilters(texts);
    auto useEntry = [&](int index) {
        if (index >= 0 && index < static_cast<int>(entries.size()))
            proxy->setMasks(entries[static_cast<size_t>(index)].masks);
        if (auto *fs = dialog.findChild<QFileSystemModel *>())
            fs->setNameFilters({}); // everything reaches the proxy
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&](const QString &text) { useEntry(static_cast<int>(texts.indexOf(text))); });
    const int start = std::clamp(d.FilterIndex, 1, std::max<int>(1, static_cast<int>(texts.size()))) - 1;
    if (!texts.isEmpty())
        dialog.selectNameFilter(texts[start]);
    useEntry(start);
    if (!d.FileName.isEmpty()) {
        const QFileInfo info(d.FileName);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (preview) {
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
            grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
            dialog.resize(dialog.sizeHint().width() + 200, dialog.sizeHint().height());
        }
        QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreviewPane::showFile);
        previewTypedNames(dialog, preview);
        if (!d.FileName.isEmpty())
            preview->showFile(d.FileName); // the kept name is selected without a change being signalled
    }
    DialogMemory &memory = dialogMemory();
    dialog.setViewMode(memory.viewMode);
    if (!memory.history.isEmpty())
        dialog.setHistory(memory.history);
    sizeColumnsToContents(dialog);
    emptyNameBoxOnEnteringItsFolder(dialog);
    selectKeptNameUntilEdited(dialog);
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    memory.history = dialog.history();
    memory.viewMode = dialog.viewMode();
    if (preview)
        preview->setParent(nullptr);
    if (!confirmed)
        return false;
    d.FileName = dialog.selectedFiles().front();
    d.FilterIndex = static_cast<int>(texts.indexOf(dialog.selectedNameFilter())) + 1;
    if (d.FilterIndex < 1)
        d.FilterIndex = 1;
    return true;
}

} // namespace

bool TOpenPictureDialog::Execute(QWidget *owner)
{
    auto *preview = new PicturePreviewPane;
    const bool ok = runFileDialog(*this, owner, QFileDialog::AcceptOpen, preview);
    delete preview;
    return ok;
}

bool TSavePictureDialog::Execute(QWidget *owner)
{
    return runFileDialog(*this, owner, QFileDialog::AcceptSave, nullptr);
}

namespace {

imaging::Rgb rgbOf(const QColor &colour)
{
    return {static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
            static_cast<uint8_t>(colour.blue())};
}

QImage imageOf(const imaging::Raster &raster)
{
    return QImage(raster.row(0), raster.width(), raster.height(), static_cast<qsizetype>(raster.stride()),
                  QImage::Format_RGB888)
        .copy();
}

// The composition on `colour` of the width x height picture whose rows, of
// `channels` bytes a pixel, `nextRow` gives in order, reduced by `factor` as
// they come; null once `stale` says so.
template <typename NextRow>
QImage composeReduced(int width, int height, int channels, int factor, imaging::Rgb colour, NextRow nextRow,
                      const std::function<bool()> &stale)
{
    imaging::RowReducer reducer(width, height, factor);
    std::vector<uint8_t> composed(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        if (stale && y % 64 == 0 && stale())
            return {};
        const uint8_t *row = nextRow();
        if (channels == 4) {
            imaging::composeRow(composed.data(), row, 4, width, colour);
            row = composed.data();
        }
        reducer.addRow(row);
    }
    return imageOf(reducer.take());
}

} // namespace

PreviewPicture readPreviewPicture(const QString &path, const QColor &background, QSize limit,
                                  const std::function<bool()> &stale)
{
    try {
        // Opened as a load opens it, so a file the load refuses shows nothing.
        const std::string name = path.toStdString();
        const imaging::PictureClass cls = imaging::pictureClassOf(name);
        const imaging::InputFile file(name);
        const imaging::FileSource source(file);
        const imaging::Rgb colour = rgbOf(background);
        PreviewPicture out;
        const std::unique_ptr<imaging::PictureDecoder> decoder = imaging::openDecoder(cls, source);
        if (decoder && decoder->streams() && decoder->width() > 0 && decoder->height() > 0) {
            // Rows straight from the decoder, as the export reads them.
            const int width = decoder->width(), height = decoder->height();
            std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(decoder->channels()));
            out.size = {width, height};
            out.picture = composeReduced(
                width, height, decoder->channels(),
                imaging::reductionFactor(width, height, limit.width(), limit.height()), colour,
                [&] {
                    decoder->readRow(row.data());
                    return row.data();
                },
                stale);
            if (out.picture.isNull())
                return {};
            decoder->finish();
        } else {
            const std::unique_ptr<imaging::Picture> picture =
                decoder ? imaging::decodePicture(*decoder) : imaging::readPicture(cls, source);
            if (!picture || picture->width() <= 0 || picture->height() <= 0)
                return {};
            const int width = picture->width(), height = picture->height();
            out.size = {width, height};
            const imaging::Image *image = picture->pixels();
            if (image && image->width() == width && image->height() == height) {
                int y = 0;
                out.picture = composeReduced(
                    width, height, image->channels(),
                    imaging::reductionFactor(width, height, limit.width(), limit.height()), colour,
                    [&] { return image->row(y++); }, stale);
            } else {
                // A picture that paints itself (a metafile) is drawn whole.
                imaging::Raster raster(width, height);
                raster.fill(colour);
                picture->draw(raster, {0, 0, width, height});
                out.picture = imageOf(raster);
            }
            if (out.picture.isNull())
                return {};
        }
        // The rest of the way to what the views show, finer than whole blocks.
        if (out.size.width() > limit.width() || out.size.height() > limit.height())
            out.picture = out.picture.scaled(out.size.scaled(limit, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation);
        return out;
    } catch (...) {
        return {}; // a preview that fails shows nothing and says nothing
    }
}

// The reading side of a preview pane, shared with the thread that reads: the
// pane may be gone before a read ends. Only the latest request is kept, so
// files passed over while one is read are never read.
struct PreviewReader {
    std::mutex mutex;
    struct Request {
        QString path;
        QColor background;
        QSize limit; // the largest size any view of the preview shows
    };
    std::optional<Request> pending;
    bool running = false;
    quint64 requested = 0; // the number of the latest request
    QPointer<PicturePreviewPane> pane;

    // On the pane's thread: shows the picture if it is still the one wanted.
    void deliver(quint64 number, QSize size, const QImage &picture)
    {
        if (pane && number == requested)
            pane->showPicture(size, picture);
    }
};

namespace {

// Reads the pending requests one at a time until none is left, handing each
// picture to the pane if it is still the one the pane wants.
void readPreviews(const std::shared_ptr<PreviewReader> &reader)
{
    for (;;) {
        PreviewReader::Request request;
        quint64 number = 0;
        {
            const std::lock_guard lock(reader->mutex);
            if (!reader->pending) {
                reader->running = false;
                return;
            }
            request = std::move(*reader->pending);
            reader->pending.reset();
            number = reader->requested;
        }
        // Read and scaled here, not on the dialog's thread, to what the views
        // show; given up as soon as the selection moves on.
        PreviewPicture read = readPreviewPicture(request.path, request.background, request.limit, [&] {
            const std::lock_guard lock(reader->mutex);
            return number != reader->requested;
        });
        const QSize size = read.size;
        QImage picture = std::move(read.picture);
        const std::lock_guard lock(reader->mutex);
        if (number != reader->requested || !reader->pane)
            continue;
        QMetaObject::invokeMethod(
            reader->pane.data(),
            [reader, number, size, picture = std::move(picture)] { reader->deliver(number, size, picture); },
            Qt::QueuedConnection);
    }
}

} // namespace

PicturePreviewPane::PicturePreviewPane(QWidget *parent) : QWidget(parent), reader_(std::make_shared<PreviewReader>())
{
    reader_->pane = this;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 0, 0, 0);
    auto *top = new QHBoxLayout;
    caption_ = new QLabel(QStringLiteral("Picture:"), this);
    button_ = new QToolButton(this);
    button_->setToolTip(QStringLiteral("Preview"));
    button_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    button_->setEnabled(false);
    top->addWidget(caption_, 1);
    top->addWidget(button_);
    layout->addLayout(top);
    area_ = new QLabel(QStringLiteral("(None)"), this);
    area_->setAlignment(Qt::AlignCenter);
    area_->setMinimumSize(160, 160);
    area_->setFrameShape(QFrame::StyledPanel);
    area_->installEventFilter(this);
    layout->addWidget(area_, 1);
    connect(button_, &QToolButton::clicked, this, &PicturePreviewPane::openPreviewWindow);
}

PicturePreviewPane::~PicturePreviewPane()
{
    const std::lock_guard lock(reader_->mutex);
    reader_->pending.reset(); // a read under way ends unseen
    ++reader_->requested;
}

QString PicturePreviewPane::caption() const { return caption_->text(); }

void PicturePreviewPane::showFile(const QString &path)
{
    QFileInfo info(path);
    if (info.isSymLink())
        info = QFileInfo(info.symLinkTarget()); // a link is previewed as its target
    if (info.filePath() == path_ && info.isFile())
        return; // a click fills the name box with the name just previewed
    path_ = info.filePath();
    showPicture({}, {}); // nothing of the last file stays while the next is read
    bool start = false;
    {
        const std::lock_guard lock(reader_->mutex);
        ++reader_->requested;
        if (info.isFile()) {
            reader_->pending =
                PreviewReader::Request{info.filePath(), palette().color(QPalette::Window), previewWindowLimit()};
            start = !reader_->running;
            reader_->running = true;
        } else {
            reader_->pending.reset();
        }
        reading_ = info.isFile();
    }
    if (start)
        QThreadPool::globalInstance()->start([reader = reader_] { readPreviews(reader); });
}

void PicturePreviewPane::showPicture(QSize size, const QImage &picture)
{
    reading_ = false;
    picture_ = picture;
    caption_->setText(picture_.isNull() ? QStringLiteral("Picture:")
                                        : QStringLiteral(" (%1x%2)").arg(size.width()).arg(size.height()));
    button_->setEnabled(!picture_.isNull());
    updateArea();
}

QSize PicturePreviewPane::previewWindowLimit() const
{
    const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    return {screen.width() * 3 / 4, screen.height() * 3 / 4};
}

void PicturePreviewPane::updateArea()
{
    if (picture_.isNull()) {
        area_->setPixmap({});
        area_->setText(QStringLiteral("(None)"));
        return;
    }
    const QSize room = area_->contentsRect().size();
    QImage shown = picture_;
    if (shown.width() > room.width() || shown.height() > room.height())
        shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    area_->setPixmap(QPixmap::fromImage(shown));
}

bool PicturePreviewPane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == area_ && event->type() == QEvent::MouseButtonDblClick && hasPicture()) {
        openPreviewWindow();
        return true;
    }
    if (watched == area_ && event->type() == QEvent::Resize)
        updateArea();
    return QWidget::eventFilter(watched, event);
}

void PicturePreviewPane::openPreviewWindow()
{
    if (picture_.isNull())
        return;
    QDialog window(this->window(), Qt::Tool | Qt::WindowCloseButtonHint);
    window.setWindowTitle(QStringLiteral("Preview"));
    window.setSizeGripEnabled(true);
    auto *label = new QLabel(&window);
    label->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    const QSize limit = previewWindowLimit();
    QImage shown = picture_;
    if (shown.width() > limit.width() || shown.height() > limit.height())
        shown = shown.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(QPixmap::fromImage(shown));
    // Never narrower than its caption: a small picture's window would show "…".
    const QSize size(std::max(shown.width(), captionRoomWidth(window)), shown.height());
    window.setMinimumWidth(captionRoomWidth(window));
    window.resize(size);
    window.move(screen.center() - QPoint(size.width() / 2, size.height() / 2));
    window.exec(); // Esc closes a dialog
}
