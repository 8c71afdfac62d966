#pragma once

#include "colorlistbox.h"
#include "imagecontrol.h"
#include "picturedialogs.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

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
    // Runs `work` on another thread while this one goes on painting the window,
    // as it does while a box is open: keys and clicks wait until the work ends,
    // drops are refused, and the handlers asked for meanwhile run after it.
    // Rethrows what `work` threw.
    void whileWindowPaints(const std::function<void()> &work);
    // True when `call` was kept for after the work under way.
    bool deferredWhileWorking(std::function<void()> call);

    std::unique_ptr<Ui::TfrmMain> ui_;
    const imaging::SystemColorProvider *systemColors_;
    bool shownOnce_ = false;
    bool framePlaced_ = false;
    bool working_ = false;
    std::vector<std::function<void()>> deferred_;
};
