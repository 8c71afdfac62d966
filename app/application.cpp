/*
 * Sets up the application object: its constructor redirects Qt's settings files, keeps the desktop
 * palette as the system colours and installs a default error box. notify turns any std::exception
 * escaping an event handler into that box.
 */
#include "application.h"

#include "error_box.h"
#include "error_text.h"
#include "no_settings.h"

#include <QMessageBox>

ZanquilApplication::ZanquilApplication(int &argc, char **argv)
    : QApplication(argc, argv), systemColors_(QGuiApplication::palette())
{
    keepNoSettingsFiles();
    errorBox = [](const QString &caption, const QString &text) {
        ErrorBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, errorBoxOwner());
        box.exec();
    };
}

bool ZanquilApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showException(e);
    }
    // Reached only after an exception was shown; true marks the event handled, so the event loop
    // keeps running.
    return true;
}

void ZanquilApplication::showException(const std::exception &e) { errorBox(Title, errorMessageText(e)); }
