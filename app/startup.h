#pragma once

#include "theme.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class ZanquilApplication;
class TfrmMain;

// What start-up uses from outside; tests replace the parts that would block
// or that they want to break.
struct StartupHooks {
    std::optional<std::vector<ThemeResource>> themes; // the built-in ones when empty
    ThemeManager::ErrorDialog styleNotFound = ThemeManager::showStyleNotFound;
    std::function<void(const QString &caption, const QString &text)> fatalBox;
    std::function<void(TfrmMain &)> beforeLoop; // runs once the window is shown
    bool runLoop = true;
};

// The program's main block on an existing application object: title,
// translations, theme, main window, event loop. Returns the exit code.
int runZanquil(ZanquilApplication &app, const StartupHooks &hooks = {});

// The platform to start Qt on: "xcb" when the user chose none (neither
// QT_QPA_PLATFORM nor -platform) and an X display is named, since a Wayland
// client can neither place its window nor keep it on top; empty otherwise,
// which leaves the choice to Qt.
std::string platformToStartOn(const char *qpaPlatform, const char *display, int argc, const char *const *argv);

// Applies that choice to the environment; call before the application object exists.
void preferX11Platform(int argc, char **argv);

// Makes the window's font, Tahoma, available to the program.
void ensureTahoma();

extern const char *const ApplicationTitle;
extern const char *const ThemeName;
