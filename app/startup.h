#pragma once

#include "theme.h"

#include <functional>
#include <optional>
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

// Makes the window's font, Tahoma, available to the program.
void ensureTahoma();

extern const char *const ApplicationTitle;
extern const char *const ThemeName;
