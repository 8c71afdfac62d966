#include "application.h"
#include "error_box.h"
#include "error_text.h"
#include "errors.h"
#include "startup.h"
#include "theme.h"
#include "Unit1.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

QByteArray themeData(const QString &name)
{
    return QStringLiteral("ZANQUIL-THEME 1\nName: %1\n\n[palette]\nWindow = #102030\nHighlight = #0f52ba, #777777\n"
                          "[stylesheet]\nQPushButton { color: white; }\n")
        .arg(name)
        .toUtf8();
}

struct DialogSpy {
    QStringList texts;
    ThemeManager::ErrorDialog hook()
    {
        return [this](const QString &t) { texts << t; };
    }
};

std::string thrownBy(ThemeManager &m, const QString &name)
{
    try {
        m.trySetStyle(name);
    } catch (const EStyleEngineException &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(Theme, BuiltInThemeIsValidAndNamedSapphireKamri)
{
    const auto resources = builtInThemeResources();
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0].resourceName, "SAPPHIREKAMRI");
    Theme theme;
    ASSERT_TRUE(parseTheme(resources[0].data, theme));
    EXPECT_EQ(theme.name, "Sapphire Kamri");
    EXPECT_FALSE(theme.styleSheet.isEmpty());
}

TEST(Theme, LookupIgnoresCaseAndAppliesPaletteAndSheet)
{
    DialogSpy spy;
    ThemeManager m({{"A", themeData("Sapphire Kamri")}, {"B", themeData("Other")}}, spy.hook());
    EXPECT_TRUE(m.trySetStyle("sAPPHIRE kAMRI"));
    EXPECT_EQ(m.activeName(), "Sapphire Kamri");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#102030"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Highlight), QColor("#777777"));
    EXPECT_TRUE(qApp->styleSheet().contains("QPushButton"));
    EXPECT_TRUE(spy.texts.isEmpty());
    EXPECT_TRUE(m.trySetStyle("SAPPHIRE KAMRI")); // the one in use
}

TEST(Theme, MissingNameShowsTheDialogAndReturnsFalse)
{
    DialogSpy spy;
    ThemeManager m({{"A", themeData("Sapphire Kamri")}}, spy.hook());
    EXPECT_FALSE(m.trySetStyle("Carbon"));
    EXPECT_EQ(spy.texts, QStringList{"Style 'Carbon' not found"});
    EXPECT_FALSE(m.trySetStyle("Carbon", false));
    EXPECT_EQ(spy.texts.size(), 1);
}

TEST(Theme, ResourcesThatFailEndTheLookupWithTheirNames)
{
    const QByteArray bad = "not a theme";
    QByteArray badColour = themeData("X");
    badColour.replace("#102030", "#zz");
    const struct {
        std::vector<ThemeResource> resources;
        std::string message;
    } cases[] = {
        {{{"GOOD", themeData("Sapphire Kamri")}, {"BROKEN", bad}}, "Unable to load style 'BROKEN'"},
        {{{"COLOUR", badColour}}, "Unable to load style 'COLOUR'"},
        {{{"EMPTY", {}}, {"JUNK", bad}}, "Unable to load styles: EMPTY, JUNK"},
        // A second theme of a name already registered fails too.
        {{{"FIRST", themeData("Sapphire Kamri")}, {"SECOND", themeData("sapphire kamri")}},
         "Unable to load style 'SECOND'"},
    };
    for (const auto &c : cases) {
        DialogSpy spy;
        ThemeManager m(c.resources, spy.hook());
        EXPECT_EQ(thrownBy(m, "Sapphire Kamri"), c.message);
        EXPECT_TRUE(spy.texts.isEmpty());
    }
}

TEST(Startup, BrokenThemeEndsStartUpWithTheApplicationErrorBox)
{
    StartupHooks hooks;
    hooks.themes = std::vector<ThemeResource>{{"SAPPHIREKAMRI", "garbage"}};
    QString caption, text;
    hooks.fatalBox = [&](const QString &c, const QString &t) {
        caption = c;
        text = t;
    };
    bool windowShown = false;
    hooks.beforeLoop = [&](TfrmMain &) { windowShown = true; };
    hooks.runLoop = false;
    EXPECT_EQ(runZanquil(*ZanquilApplication::instance(), hooks), 1);
    EXPECT_FALSE(windowShown);
    EXPECT_EQ(caption, "Application Error");
    EXPECT_TRUE(text.startsWith("Exception EStyleEngineException in module window_tests at ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(".\nUnable to load style 'SAPPHIREKAMRI'.\n")) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 2);
}

TEST(Startup, MissingThemeIsReportedAndStartUpGoesOn)
{
    StartupHooks hooks;
    hooks.themes = std::vector<ThemeResource>{{"OTHER", themeData("Carbon")}};
    QStringList dialogs;
    hooks.styleNotFound = [&](const QString &t) { dialogs << t; };
    bool windowShown = false;
    hooks.beforeLoop = [&](TfrmMain &w) {
        windowShown = w.isVisible();
        w.close();
    };
    hooks.runLoop = false;
    EXPECT_EQ(runZanquil(*ZanquilApplication::instance(), hooks), 0);
    EXPECT_EQ(dialogs, QStringList{"Style 'Sapphire Kamri' not found"});
    EXPECT_TRUE(windowShown);
}

TEST(ErrorDisplay, PeriodRule)
{
    const std::pair<QString, QString> cases[] = {
        {"Disk full", "Disk full."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"Really?", "Really?."},
        {"Count: 3", "Count: 3."},
        {"(x)", "(x)"},
        {"a,", "a,"},
        {"a-", "a-"},
        {"trailing ", "trailing "},
        {"无法打开", "无法打开."},
        {"", ""},
        {"path/", "path/."},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(withPeriod(in), out) << in.toStdString();
}

TEST(ErrorDisplay, NestedExceptionsShowTheInnermostNonEmptyMessage)
{
    auto nested = [](const char *outer, const char *inner) -> std::string {
        try {
            try {
                throw std::runtime_error(inner);
            } catch (...) {
                std::throw_with_nested(std::runtime_error(outer));
            }
        } catch (const std::exception &e) {
            return errorMessageText(e).toStdString();
        }
        return {};
    };
    EXPECT_EQ(nested("outer", "inner"), "inner.");
    EXPECT_EQ(nested("outer", ""), "outer.");
}

TEST(Startup, StartsOnX11WhenADisplayIsNamedAndNoPlatformWasChosen)
{
    const char *plain[] = {"zanquil"};
    const char *platformArgument[] = {"zanquil", "-platform", "wayland"};
    const struct {
        const char *qpa, *display;
        int argc;
        const char *const *argv;
        const char *expected;
    } rows[] = {
        {nullptr, ":0", 1, plain, "xcb"},                                       // a Wayland session with XWayland
        {"", ":0", 1, plain, "xcb"},                                            // set but empty: not a choice
        {"wayland", ":0", 1, plain, ""},                                        // the user's choice holds
        {"offscreen", nullptr, 1, plain, ""}, {nullptr, nullptr, 1, plain, ""}, // Wayland only: Qt decides
        {nullptr, "", 1, plain, ""},          {nullptr, ":0", 3, platformArgument, ""}, // chosen on the command line
    };
    for (const auto &r : rows)
        EXPECT_EQ(platformToStartOn(r.qpa, r.display, r.argc, r.argv), r.expected)
            << (r.qpa ? r.qpa : "(unset)") << " " << (r.display ? r.display : "(unset)") << " " << r.argc;
}
