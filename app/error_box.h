#pragma once

#include <QMessageBox>
#include <QString>

// A message box that stays readable: at least wide enough for a window
// manager to show its caption whole, and a long text without break points (a
// path) wrapped anywhere instead of running off the box's edge.
class ErrorBox : public QMessageBox {
    Q_OBJECT
public:
    ErrorBox(Icon icon, const QString &caption, const QString &text, StandardButtons buttons = NoButton,
             QWidget *parent = nullptr);

    // The width that leaves the caption room beside a title bar's icon and buttons.
    int captionWidth() const;

protected:
    bool event(QEvent *event) override;

private:
    bool widenForCaption(); // true when it changed the size
    void centreOnOwner();
};

// The window an error box belongs to: the active one, else the visible main window.
QWidget *errorBoxOwner();
