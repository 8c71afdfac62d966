#include "error_box.h"

#include "accessible.h"
#include "window_caption.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// The text of a message box, wrapped at word boundaries where it can be and
// anywhere where it cannot, so a long path is cut across lines, never clipped.
class WrappingText : public QLabel {
public:
    WrappingText(const QString &text, int widthLimit, QWidget *parent) : QLabel(text, parent), limit_(widthLimit)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layoutFor(width, nullptr); }
    QSize minimumSizeHint() const override
    {
        const int width = std::min(naturalWidth(), limit_);
        return {width, heightForWidth(width)};
    }
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        QTextLayout layout;
        layoutFor(width(), &layout);
        layout.draw(&painter, QPointF(0, 0));
    }

private:
    QString shownText() const
    {
        QString t = text();
        t.replace(u'\n', QChar::LineSeparator);
        return t;
    }

    int naturalWidth() const
    {
        int widest = 0;
        for (const QString &line : text().split(u'\n'))
            widest = std::max(widest, fontMetrics().horizontalAdvance(line));
        return widest + 1;
    }

    // Lays the text out `width` wide; returns its height. Fills `out` when given.
    int layoutFor(int width, QTextLayout *out) const
    {
        QTextLayout local;
        QTextLayout &layout = out ? *out : local;
        layout.setText(shownText());
        layout.setFont(font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const qreal leading = fontMetrics().leading();
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            y += leading;
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        return static_cast<int>(std::ceil(y));
    }

    int limit_;
};

} // namespace

QWidget *errorBoxOwner()
{
    // Right after a file dialog closes, or after a drop from another program, no
    // window of ours is active. An unowned box would open behind the main
    // window, which stays on top; owned by it, the box stays above it.
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && !top->isModal() && top->windowType() == Qt::Window)
            return top;
    return nullptr;
}

ErrorBox::ErrorBox(Icon icon, const QString &caption, const QString &text, StandardButtons buttons, QWidget *parent)
    : QMessageBox(icon, caption, text, buttons, parent)
{
    installAccessibility();
    // Qt's own label keeps the text (Ctrl+C copies it); ours shows it.
    auto *qtLabel = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!qtLabel || !layout())
        return;
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int limit = std::min(screen ? screen->availableGeometry().width() / 2 : 500, 500);
    auto *shown = new WrappingText(text, limit, this);
    shown->setObjectName(QStringLiteral("errorBoxText"));
    shown->setTextInteractionFlags(Qt::NoTextInteraction);
    delete layout()->replaceWidget(qtLabel, shown); // hands back the old label's layout item
    qtLabel->hide();
    // A screen reader reads the message as the box's description and the icon by its kind.
    setAccessibleDescription(text);
    if (auto *iconLabel = findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"))) {
        switch (icon) {
        case Critical: iconLabel->setAccessibleName(QStringLiteral("Error")); break;
        case Warning: iconLabel->setAccessibleName(QStringLiteral("Warning")); break;
        case Information: iconLabel->setAccessibleName(QStringLiteral("Information")); break;
        case Question: iconLabel->setAccessibleName(QStringLiteral("Question")); break;
        case NoIcon: break;
        }
    }
}

int ErrorBox::captionWidth() const { return captionRoomWidth(*this); }

// QMessageBox sizes itself to its contents when shown and again after every
// layout pass (one follows our label swap), so the caption's width is
// applied after each.
bool ErrorBox::event(QEvent *event)
{
    const bool handled = QMessageBox::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) {
        const bool widened = widenForCaption();
        // Qt placed the box for its size before the widening; once it is known, centre it.
        if (event->type() == QEvent::Show || (widened && isVisible()))
            centreOnOwner();
    }
    return handled;
}

bool ErrorBox::widenForCaption()
{
    const int wanted = captionWidth();
    if (width() >= wanted || !layout())
        return false;
    setFixedSize(wanted, layout()->totalHeightForWidth(wanted));
    return true;
}

void ErrorBox::centreOnOwner()
{
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // The box is not framed yet: it is given the owner's frame, as its window manager will.
    const QSize frame = owner ? owner->frameGeometry().size() - owner->size() : QSize();
    const QRect over = owner ? owner->frameGeometry() : room;
    const QSize outer = size() + frame;
    QPoint at(over.x() + (over.width() - outer.width()) / 2, over.y() + (over.height() - outer.height()) / 2);
    at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - outer.width())));
    at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - outer.height())));
    move(at);
}
