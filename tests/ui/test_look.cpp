// What the window really draws and tells assistive technology: the font each
// control resolves, the width of a rendered colour name, accessible names.
#include "Unit1.h"
#include "application.h"
#include "startup.h"
#include "theme.h"

#include <QAccessible>
#include <QFontInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The window as start-up builds it: Tahoma available, the built-in theme
// applied to the whole application.
struct Themed {
    Themed()
    {
        ensureTahoma();
        ThemeManager themes;
        themes.trySetStyle(QString::fromUtf8(ThemeName), false);
    }
};
struct ThemedWindow : Themed {
    TfrmMain w;
    ThemedWindow()
    {
        w.FormCreate();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
};

// Columns of `image` inside `area` holding a pixel that differs clearly from `background`.
std::pair<int, int> inkColumns(const QImage &image, const QRect &area, const QColor &background)
{
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) > 96) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    return {first, last};
}

} // namespace

TEST(Look, EveryControlDrawsInTahoma11Pixels)
{
    ThemedWindow win;
    const QList<QWidget *> controls = {&win.w, win.w.GroupBox1, win.w.txtPatch, win.w.btnOpen, win.w.btnSave,
                                       win.w.ColorListBox1, win.w.ColorListBox1->viewport(), win.w.imgView};
    for (QWidget *c : controls) {
        const QFontInfo info(c->font());
        EXPECT_EQ(info.family().toStdString(), "Tahoma") << c->objectName().toStdString();
        EXPECT_EQ(info.pixelSize(), 11) << c->objectName().toStdString();
    }
}

TEST(Look, ListDrawsClFuchsiaAsWideAsTahoma11)
{
    ThemedWindow win;
    TColorListBox *list = win.w.ColorListBox1;
    list->scrollToItem(list->item(13), QAbstractItemView::PositionAtTop);
    QTest::qWait(20);
    const QImage shot = list->viewport()->grab().toImage();
    const QRect row = list->visualItemRect(list->item(13));
    const QColor background = shot.pixelColor(row.left() + 22, row.top() + 1);
    const QRect text(row.left() + 25, row.top(), row.width() - 25, row.height());
    const auto [first, last] = inkColumns(shot, text, background);
    ASSERT_GE(first, 0);
    // Tahoma at 11 pixels inks "clFuchsia" in 44 columns; the desktop's default font needs about 53.
    EXPECT_NEAR(last - first + 1, 44, 2);
}
