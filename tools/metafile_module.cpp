#include "modules.h"

#include "metafile/metafile.h"

#include <QGuiApplication>

#include <cstdlib>

namespace {

QGuiApplication *app = nullptr;
// Qt keeps references to these for the application's life.
int appArgc = 1;
char appName[] = "zanquil-compose";
char *appArgv[] = {appName, nullptr};

void start()
{
    if (app)
        return;
    // Our messages are the only ones on stderr: Qt's own notes (a missing
    // runtime folder and the like) would read as errors about the picture.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // The font database of a GUI application, not a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QGuiApplication(appArgc, appArgv);
}

// Torn down, Qt's font database first loads the whole font configuration if
// nothing has loaded it yet: half of a small metafile's job. Without text the
// application is left to the process's end.
void stop()
{
    if (!imaging::metafile::textWasDrawn())
        return;
    delete app;
    app = nullptr;
}

const MetafileModule Module{start, stop, imaging::readMetafile};

} // namespace

extern "C" __attribute__((visibility("default"))) const MetafileModule *zanquil_metafile_module() { return &Module; }
