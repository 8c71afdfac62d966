#pragma once

#include <QByteArray>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

// A theme resource as the program carries it: its resource name and its data.
struct ThemeResource {
    QString resourceName;
    QByteArray data;
};

// A parsed, valid theme: a palette and a style sheet on the Fusion style.
struct Theme {
    QString name;
    QPalette palette;
    QString styleSheet;
};

// Parses theme data; returns false when it is not a valid theme file.
bool parseTheme(const QByteArray &data, Theme &theme);

// Every theme resource compiled into the program.
std::vector<ThemeResource> builtInThemeResources();

// Finds, validates and registers themes, and applies one by name.
class ThemeManager {
public:
    using ErrorDialog = std::function<void(const QString &text)>;

    explicit ThemeManager(std::vector<ThemeResource> resources = builtInThemeResources(),
                          ErrorDialog notFoundDialog = showStyleNotFound);

    // Makes the named theme active for every window created afterwards.
    // Returns false when no theme has that name (after the "not found" dialog
    // when asked for). Throws EStyleEngineException when a resource cannot be loaded.
    bool trySetStyle(const QString &name, bool showErrorDialog = true);

    QStringList registeredNames() const;
    const QString &activeName() const { return active_; }

    // The dialog of a missing theme: caption "Error", one "&Close" button.
    static void showStyleNotFound(const QString &text);

private:
    void discover();
    const Theme *find(const QString &name) const;
    static void apply(const Theme &theme);

    std::vector<ThemeResource> resources_;
    ErrorDialog notFoundDialog_;
    bool discovered_ = false;
    std::vector<Theme> themes_;
    QString active_;
};
