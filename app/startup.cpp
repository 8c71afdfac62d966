#include "startup.h"

#include "Unit1.h"
#include "application.h"
#include "error_box.h"
#include "error_text.h"

#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <cstdlib>
#include <memory>
#include <string_view>

const char *const ApplicationTitle = "Zanquil图片处理器";
const char *const ThemeName = "Sapphire Kamri";

namespace {

void installQtTranslations(QApplication &app)
{
    // Qt's own dialog texts (buttons, file dialogs) in the user's language.
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalogue : {"qtbase_", "qt_"}) {
        auto *translator = new QTranslator(&app);
        if (translator->load(QLocale(), QString::fromLatin1(catalogue).chopped(1), QStringLiteral("_"), dir))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

void showFatal(const QString &caption, const QString &text)
{
    ErrorBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// The sizes a title bar and a task switcher show, each from its own small
// file: the 256-pixel picture cost start-up about as much as building the
// form's controls, and the window manager scales it down anyway.
QIcon windowIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/icons/zanquil-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

std::string platformToStartOn(const char *qpaPlatform, const char *display, int argc, const char *const *argv)
{
    if (qpaPlatform && *qpaPlatform)
        return {};
    for (int i = 1; i < argc; ++i)
        if (argv[i] && (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform"))
            return {};
    if (!display || !*display)
        return {};
    return "xcb";
}

void preferX11Platform(int argc, char **argv)
{
    const std::string platform = platformToStartOn(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), argc, argv);
    if (!platform.empty())
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

// Debian's fonts-wine keeps its Tahoma outside the font path.
void ensureTahoma()
{
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return;
    for (const char *file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
}

int runZanquil(ZanquilApplication &app, const StartupHooks &hooks)
{
    // The resources live in a static library: their registration must be pulled in.
    Q_INIT_RESOURCE(zanquil);
    try {
        app.Title = QString::fromUtf8(ApplicationTitle);
        QGuiApplication::setApplicationDisplayName(QString());
        QGuiApplication::setDesktopFileName(QStringLiteral("zanquil"));
        QGuiApplication::setWindowIcon(windowIcon());
        installQtTranslations(app);
        ensureTahoma();

        ThemeManager themes(hooks.themes ? *hooks.themes : builtInThemeResources(), hooks.styleNotFound);
        themes.trySetStyle(QString::fromUtf8(ThemeName), true);

        auto frmMain = std::make_unique<TfrmMain>(&app.systemColors());
        try {
            frmMain->FormCreate();
        } catch (const std::exception &e) {
            app.showException(e); // shown, and creation goes on
        }
        frmMain->show();
        if (hooks.beforeLoop)
            hooks.beforeLoop(*frmMain);
        if (!hooks.runLoop)
            return 0;
        QApplication::exec();
        return 0;
    } catch (const std::exception &e) {
        (hooks.fatalBox ? hooks.fatalBox : showFatal)(QStringLiteral("Application Error"), applicationErrorText(e));
        return 1;
    }
}
