#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QFileDialog;
class QLabel;
class QToolButton;
struct PreviewReader;

// One entry of a file dialog's filter: the text shown and the masks it lists.
struct FilterEntry {
    QString text;
    QStringList masks;
};

// Parses "text|mask;mask|text|mask" into entries.
std::vector<FilterEntry> parseFilter(const QString &filter);

// The open dialog's filter, built from the picture format table: "All" first,
// then one entry per row from the last row to the first.
QString pictureOpenFilter();

// A file dialog that keeps its confirmed name and filter entry between
// showings, shows the filter texts exactly and lists by the masks.
class TFileDialog {
public:
    virtual ~TFileDialog() = default;

    QString Filter;
    int FilterIndex = 1; // 1-based, as the dialogs count it
    QString FileName;

    // Shows the dialog modally; true when a name was confirmed.
    virtual bool Execute(QWidget *owner) = 0;
};

class TOpenPictureDialog : public TFileDialog {
public:
    TOpenPictureDialog() { Filter = pictureOpenFilter(); }
    bool Execute(QWidget *owner) override;
};

class TSavePictureDialog : public TFileDialog {
public:
    bool Execute(QWidget *owner) override;
};

// The open dialog's preview pane: the selected picture scaled to fit and
// centred, its size in the caption, and a button for a larger look. Pictures
// are read in the background, so a large one never holds the dialog; only the
// last file asked for is shown.
class PicturePreviewPane : public QWidget {
    Q_OBJECT
public:
    explicit PicturePreviewPane(QWidget *parent = nullptr);
    ~PicturePreviewPane() override;
    void showFile(const QString &path);
    QString caption() const;
    bool hasPicture() const { return !picture_.isNull(); }
    // The picture as read, scaled down to what the Preview window can show.
    const QImage &picture() const { return picture_; }
    // True while a file asked for is still being read.
    bool reading() const { return reading_; }
    void openPreviewWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend struct PreviewReader;
    void showPicture(QSize size, const QImage &picture);
    QSize previewWindowLimit() const; // the Preview window's largest size
    void updateArea();

    QLabel *caption_;
    QLabel *area_;
    QToolButton *button_;
    QImage picture_;
    QString path_; // the file last asked for
    std::shared_ptr<PreviewReader> reader_;
    bool reading_ = false;
};

// A picture file as the preview shows it: the picture's own size, and its
// composition on `background` scaled to fit `limit` when larger. The rows of
// a large picture are reduced as they are decoded, so nothing the size of the
// whole picture is held where its file gives its rows in order. A null
// picture when it cannot be shown or when `stale` says it is no longer wanted.
struct PreviewPicture {
    QSize size;
    QImage picture;
};
PreviewPicture readPreviewPicture(const QString &path, const QColor &background, QSize limit,
                                  const std::function<bool()> &stale = {});
