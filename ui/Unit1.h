#pragma once

#include "colorlistbox.h"
#include "imagecontrol.h"
#include "picturedialogs.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>

// `designed` where a window of `size` fits whole in `room`, else the nearest
// place where it does (the top left corner kept in when it cannot fit).
QPoint fitOnScreen(QPoint designed, QSize size, const QRect &room);

namespace Ui {
class TfrmMain;
}

namespace imaging {
class SystemColorProvider;
}

// The main window: a fixed tool window that imports a picture, composes it on
// the chosen colour and saves the result.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(const imaging::SystemColorProvider *systemColors = nullptr, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // The controls, by their names in the form.
    TImage *imgOld;
    TImage *imgNew;
    std::unique_ptr<TFileDialog> OpenPictureDialog1;
    std::unique_ptr<TFileDialog> SavePictureDialog1;
    QGroupBox *GroupBox1;
    TColorListBox *ColorListBox1;
    QPushButton *btnOpen;
    QLineEdit *txtPatch;
    QPushButton *btnSave;
    TImage *imgView;

    // The path last asked for, shown in txtPatch.
    QString PicturePath;

    // Handlers. Exceptions leave them for the application's error display.
    void btnOpenClick();
    void FormCreate();
    void btnSaveClick();
    void ColorListBox1Click();
    void WMDropFiles(const QStringList &names);

    void LoadPicture(const QString &path);
    void ComposeInto(TImage *target);

    static constexpr int DropNameLimit = 255;
    // Where the window opens and its fixed client size, in device-independent pixels.
    static constexpr QPoint DesignedPosition{422, 0};
    static constexpr QSize DesignedSize{461, 215};

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::TfrmMain> ui_;
    const imaging::SystemColorProvider *systemColors_;
    bool shownOnce_ = false;
    bool framePlaced_ = false;
};
