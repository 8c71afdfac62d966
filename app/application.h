#pragma once

#include "colors.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QString>

#include <exception>
#include <functional>

// The text the error display shows for an exception: the innermost non-empty
// message of a nested chain, with a "." appended when it ends in a character
// above U+002E.
QString errorMessageText(const std::exception &e);
QString withPeriod(const QString &text);

// "Exception %s in module %s at %p." with the message: the last-chance report.
QString applicationErrorText(const std::exception &e);

// Makes sure no settings file is read or written (Qt's file dialog would keep one).
void keepNoSettingsFiles();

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

// System colours from the desktop's palette, captured before any theme is
// applied; classic defaults for indices the desktop has no colour for.
class DesktopSystemColors final : public imaging::SystemColorProvider {
public:
    explicit DesktopSystemColors(const QPalette &desktop) : palette_(desktop) {}
    imaging::Rgb systemColor(int index) const override;

private:
    QPalette palette_;
};

// The application object: holds the title, shows every exception that
// escapes an event handler, and owns the desktop's system colours.
class ZanquilApplication : public QApplication {
    Q_OBJECT
public:
    ZanquilApplication(int &argc, char **argv);

    QString Title;

    bool notify(QObject *receiver, QEvent *event) override;

    // The standard error box: owned by the active window, caption the title,
    // error icon, one OK button. Replaceable for tests.
    void showException(const std::exception &e);
    std::function<void(const QString &caption, const QString &text)> errorBox;

    const imaging::SystemColorProvider &systemColors() const { return systemColors_; }

    static ZanquilApplication *instance() { return static_cast<ZanquilApplication *>(QCoreApplication::instance()); }

private:
    DesktopSystemColors systemColors_;
};
