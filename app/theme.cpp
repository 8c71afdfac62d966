/*
 * Reads theme files and applies one to the whole application. parseTheme checks a magic line and a
 * Name: line, then puts [palette] role=colour lines onto Fusion's standard palette and keeps
 * [stylesheet] lines as written. ThemeManager parses its resources once, on the first trySetStyle,
 * and registers each valid theme under a case-insensitive name. A resource that fails to parse or
 * repeats a name is reported by an exception after the others are registered.
 */
#include "theme.h"

#include "application.h"
#include "error_box.h"
#include "errors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTextStream>

#include <memory>

namespace {

const char *const Magic = "ZANQUIL-THEME 1";

// The text is trimmed first, so ' #ff0000' is accepted; an empty field gives an invalid colour and
// so a failure.
bool parseColor(const QString &text, QColor &color)
{
    color = QColor::fromString(text.trimmed());
    return color.isValid();
}

bool roleByName(const QString &name, QPalette::ColorRole &role)
{
    static const std::map<QString, QPalette::ColorRole> roles = {
        {"Window", QPalette::Window},
        {"WindowText", QPalette::WindowText},
        {"Base", QPalette::Base},
        {"AlternateBase", QPalette::AlternateBase},
        {"Text", QPalette::Text},
        {"Button", QPalette::Button},
        {"ButtonText", QPalette::ButtonText},
        {"BrightText", QPalette::BrightText},
        {"Highlight", QPalette::Highlight},
        {"HighlightedText", QPalette::HighlightedText},
        {"ToolTipBase", QPalette::ToolTipBase},
        {"ToolTipText", QPalette::ToolTipText},
        {"PlaceholderText", QPalette::PlaceholderText},
        {"Light", QPalette::Light},
        {"Midlight", QPalette::Midlight},
        {"Mid", QPalette::Mid},
        {"Dark", QPalette::Dark},
        {"Shadow", QPalette::Shadow},
        {"Link", QPalette::Link},
    };
    // The name is trimmed but matched case-sensitively: 'Window ' finds Window, 'window' does not.
    const auto it = roles.find(name.trimmed());
    if (it == roles.end())
        return false;
    role = it->second;
    return true;
}

} // namespace

bool parseTheme(const QByteArray &data, Theme &theme)
{
    QString text = QString::fromUtf8(data);
    QTextStream in(&text);
    // Both header lines must match in this order; empty data, such as an unreadable resource,
    // fails here.
    if (in.readLine() != QLatin1String(Magic))
        return false;
    const QString nameLine = in.readLine();
    if (!nameLine.startsWith(QLatin1String("Name:")))
        return false;
    theme.name = nameLine.mid(5).trimmed();
    if (theme.name.isEmpty())
        return false;

    // Roles the theme leaves out keep Fusion's own colours.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = fusion ? fusion->standardPalette() : QPalette();
    QString section;
    QStringList sheet;
    bool sawPalette = false, sawSheet = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Headers are checked first, so a later [palette] line ends a stylesheet section, and
        // repeated sections add to the same palette and sheet.
        if (line == QLatin1String("[palette]") || line == QLatin1String("[stylesheet]")) {
            section = line;
            (section == QLatin1String("[palette]") ? sawPalette : sawSheet) = true;
            continue;
        }
        // Stylesheet lines are kept untrimmed, blank and '#' lines included.
        if (section == QLatin1String("[stylesheet]")) {
            sheet << line;
            continue;
        }
        const QString trimmed = line.trimmed();
        // Lines before the first header are ignored, as are blank and '#' lines in the palette.
        if (trimmed.isEmpty() || trimmed.startsWith('#') || section.isEmpty())
            continue;
        const qsizetype eq = trimmed.indexOf('=');
        QPalette::ColorRole role;
        if (eq < 0 || !roleByName(trimmed.left(eq), role))
            return false;
        // split always yields at least one entry, so colours[0] exists. 'Button = #c0c0c0,
        // #808080' sets #c0c0c0 in every group, then #808080 for Disabled only.
        const QStringList colours = trimmed.mid(eq + 1).split(',');
        QColor active, disabled;
        if (colours.size() > 2 || !parseColor(colours[0], active))
            return false;
        if (colours.size() == 2 && !parseColor(colours[1], disabled))
            return false;
        palette.setColor(QPalette::All, role, active);
        if (disabled.isValid())
            palette.setColor(QPalette::Disabled, role, disabled);
    }
    // Both headers are required, even when a section is empty.
    if (!sawPalette || !sawSheet)
        return false;
    theme.palette = palette;
    theme.styleSheet = sheet.join('\n');
    return true;
}

std::vector<ThemeResource> builtInThemeResources()
{
    std::vector<ThemeResource> out;
    const QDir dir(QStringLiteral(":/themes"));
    for (const QString &entry : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(entry));
        // An unreadable file is still listed, with empty data, so discover reports it by name.
        if (file.open(QIODevice::ReadOnly))
            out.push_back({entry, file.readAll()});
        else
            out.push_back({entry, {}});
    }
    return out;
}

ThemeManager::ThemeManager(std::vector<ThemeResource> resources, ErrorDialog notFoundDialog)
    : resources_(std::move(resources)), notFoundDialog_(std::move(notFoundDialog))
{
}

void ThemeManager::discover()
{
    if (discovered_)
        return;
    // Set before parsing, so the throw below happens once; later calls keep the themes that
    // registered and raise nothing.
    discovered_ = true;
    QStringList failed;
    for (const ThemeResource &resource : resources_) {
        Theme theme;
        // A name that an earlier resource already holds, ignoring case, counts as a failure.
        if (!parseTheme(resource.data, theme) || find(theme.name)) {
            failed << resource.resourceName;
            continue;
        }
        themes_.push_back(std::move(theme));
    }
    if (failed.size() == 1)
        throw EStyleEngineException(QStringLiteral("Unable to load style '%1'").arg(failed.front()));
    // Failures a.theme and b.theme give 'Unable to load styles: a.theme, b.theme'.
    if (failed.size() > 1)
        throw EStyleEngineException(QStringLiteral("Unable to load styles: %1").arg(failed.join(QStringLiteral(", "))));
}

const Theme *ThemeManager::find(const QString &name) const
{
    // Both sides are lowered with the default locale; the returned pointer points into themes_.
    const QLocale locale;
    const QString wanted = locale.toLower(name);
    for (const Theme &theme : themes_)
        if (locale.toLower(theme.name) == wanted)
            return &theme;
    return nullptr;
}

bool ThemeManager::trySetStyle(const QString &name, bool showErrorDialog)
{
    discover();
    // The theme in use first, then every registered one.
    if (!active_.isEmpty() && QLocale().toLower(active_) == QLocale().toLower(name))
        return true;
    if (const Theme *theme = find(name)) {
        apply(*theme);
        active_ = theme->name;
        return true;
    }
    if (showErrorDialog && notFoundDialog_)
        notFoundDialog_(QStringLiteral("Style '%1' not found").arg(name));
    return false;
}

QStringList ThemeManager::registeredNames() const
{
    QStringList names;
    for (const Theme &theme : themes_)
        names << theme.name;
    return names;
}

void ThemeManager::apply(const Theme &theme)
{
    // Each theme starts on a fresh Fusion style; the palette and sheet then apply
    // application-wide.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

void ThemeManager::showStyleNotFound(const QString &text)
{
    ErrorBox box(QMessageBox::Critical, QStringLiteral("Error"), text);
    box.addButton(QStringLiteral("&Close"), QMessageBox::RejectRole);
    box.exec();
}
