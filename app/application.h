#pragma once

#include "desktop_colors.h"

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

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
