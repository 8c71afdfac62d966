// What the window really draws and tells assistive technology: the font each
// control resolves, the width of a rendered colour name, accessible names.
#include "Unit1.h"
#include "application.h"
#include "error_box.h"
#include "startup.h"
#include "theme.h"

#include <QAccessible>
#include <QFontInfo>
#include <QLabel>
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
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue())
                > 96) {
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
    const QList<QWidget *> controls = {&win.w,
                                       win.w.GroupBox1,
                                       win.w.txtPatch,
                                       win.w.btnOpen,
                                       win.w.btnSave,
                                       win.w.ColorListBox1,
                                       win.w.ColorListBox1->viewport(),
                                       win.w.imgView};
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

TEST(Look, ControlsHaveAccessibleNamesAndDescriptions)
{
    ThemedWindow win;
    TfrmMain &w = win.w;
    const QString instructions = "使用说明：1.导入图片(支持拖放) 2.单击颜色 3.保存";
    const struct {
        QWidget *control;
        QAccessible::Role role;
        QString name, description;
    } rows[] = {
        {&w, QAccessible::Window, "Zanquil专用图片处理器", instructions},
        {w.txtPatch, QAccessible::EditableText, "图片路径", instructions},
        {w.imgView, QAccessible::Graphic, "预览", instructions},
        {w.btnOpen, QAccessible::Button, "浏览(0)", "导入待处理的图片"},
        {w.btnSave, QAccessible::Button, "保存(S)", "保存已处理的图片"},
        {w.ColorListBox1, QAccessible::List, "颜色", "单击颜色设置背景并预览"},
    };
    for (const auto &r : rows) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(r.control);
        ASSERT_NE(a, nullptr) << r.control->objectName().toStdString();
        if (r.role != QAccessible::NoRole) {
            EXPECT_EQ(a->role(), r.role) << r.control->objectName().toStdString();
        }
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), r.name.toStdString());
        EXPECT_EQ(a->text(QAccessible::Description).toStdString(), r.description.toStdString());
    }
}

TEST(Look, EachColourItemTellsItsNameAndRgb)
{
    ThemedWindow win;
    TColorListBox *list = win.w.ColorListBox1;
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->childCount(), 50);
    const struct {
        int row;
        const char *name, *rgb;
    } rows[] = {
        {0, "clBlack", "RGB(0, 0, 0)"},
        {13, "clFuchsia", "RGB(255, 0, 255)"},
        {15, "clWhite", "RGB(255, 255, 255)"},
    };
    for (const auto &r : rows) {
        QAccessibleInterface *item = a->child(r.row);
        ASSERT_NE(item, nullptr) << r.name;
        EXPECT_EQ(item->text(QAccessible::Name).toStdString(), r.name);
        EXPECT_EQ(item->text(QAccessible::Description).toStdString(), r.rgb);
    }
    // A system colour tells the value it is painted with.
    for (int row = 16; row < 50; ++row) {
        const imaging::Rgb c = imaging::resolveColor(list->colorAt(row), list->systemColors());
        EXPECT_EQ(a->child(row)->text(QAccessible::Description),
                  QStringLiteral("RGB(%1, %2, %3)").arg(c.r).arg(c.g).arg(c.b));
    }
    // The selected item is the one reported as selected.
    EXPECT_TRUE(a->child(13)->state().selected);
}

TEST(ErrorBoxLook, LongPathWrapsInsideTheBoxAndAShortTextLeavesRoomForTheCaption)
{
    Themed themed;
    const QString caption = QString::fromUtf8(ApplicationTitle);
    const QString path = "/tmp/" + QString(251, u'a') + ".png";
    ErrorBox box(QMessageBox::Critical, caption, "Cannot open file \"" + path + "\". No such file or directory.",
                 QMessageBox::Ok);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    auto *text = box.findChild<QLabel *>("errorBoxText");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->isVisible());
    const QRect area = text->geometry();
    EXPECT_LE(area.right(), box.width());
    EXPECT_GE(area.height(), text->heightForWidth(area.width())); // every line fits
    EXPECT_GE(area.height(), 4 * text->fontMetrics().height());   // the path is cut across lines
    // No ink right of the text's area: nothing runs off the edge.
    const QImage shot = box.grab().toImage();
    const QColor background = shot.pixelColor(area.right() + 2, area.top() + 2);
    int inkRight = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < qGray(background.rgb()) - 96)
                inkRight = std::max(inkRight, x);
    EXPECT_GT(inkRight, area.left());
    EXPECT_LE(inkRight, area.right());
    // The whole text is kept for Ctrl+C and for screen readers.
    EXPECT_TRUE(box.text().contains(path));

    // Narrower than the caption, also once the box has settled: a later
    // layout pass must not size it back to its text.
    for (const char *message : {"Unknown picture file extension (.txt).", "Invalid image."}) {
        SCOPED_TRACE(message);
        ErrorBox shortBox(QMessageBox::Critical, caption, message, QMessageBox::Ok);
        shortBox.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shortBox));
        QTest::qWait(50);
        QFont bold = shortBox.font();
        bold.setBold(true);
        EXPECT_GT(shortBox.captionWidth(), QFontMetrics(bold).horizontalAdvance(caption) + 80);
        EXPECT_GE(shortBox.width(), shortBox.captionWidth());
    }
}

// Qt places a box for the size it has before the widening for its caption;
// the widened box must still sit over the middle of the main window.
TEST(ErrorBoxLook, WidenedBoxIsCentredOnTheMainWindow)
{
    ThemedWindow win;
    for (const char *message : {"Invalid image.", "Cannot open file \"/tmp/a picture with a long name.png\". No such "
                                                  "file or directory."}) {
        SCOPED_TRACE(message);
        ErrorBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle), message, QMessageBox::Ok, &win.w);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QTest::qWait(50);
        EXPECT_GE(box.width(), box.captionWidth());
        EXPECT_NEAR(box.geometry().center().x(), win.w.geometry().center().x(), 1);
        EXPECT_NEAR(box.geometry().center().y(), win.w.geometry().center().y(), 1);
    }
}

TEST(ErrorBoxLook, BelongsToTheMainWindowWhenNoWindowIsActive)
{
    ThemedWindow win;                       // shown
    QApplication::setActiveWindow(nullptr); // as after a file dialog closes or a drop from another program
    EXPECT_EQ(errorBoxOwner(), &win.w);
}

namespace {

void accessibleTree(QAccessibleInterface *node, std::vector<QAccessibleInterface *> &out)
{
    out.push_back(node);
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface *child = node->child(i))
            accessibleTree(child, out);
}

} // namespace

// A screen reader reads an open box as a person sees it: the message as the
// box's description, the icon named by its kind, the OK button the one
// focused object, nothing hidden.
TEST(ErrorBoxLook, ScreenReaderSeesOneFocusNoHiddenObjectsANamedIconAndTheMessage)
{
    ThemedWindow win;
    const QString message = "Cannot open file \"/tmp/a.png\". No such file or directory.";
    ErrorBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle), message, QMessageBox::Ok, &win.w);
    box.show();
    QApplication::setActiveWindow(&box);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    QTest::qWait(50);
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&box);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(QAccessible::Name), QString::fromUtf8(ApplicationTitle));
    EXPECT_EQ(root->text(QAccessible::Description), message);
    std::vector<QAccessibleInterface *> tree;
    accessibleTree(root, tree);
    QStringList focused, hidden, images;
    for (QAccessibleInterface *node : tree) {
        const QString name = node->text(QAccessible::Name);
        if (node->state().focused)
            focused << name;
        if (node->state().invisible)
            hidden << name;
        if (node->role() == QAccessible::Graphic)
            images << name;
    }
    EXPECT_EQ(focused, QStringList{"OK"});
    EXPECT_EQ(hidden, QStringList{});
    EXPECT_EQ(images, QStringList{"Error"});
}
