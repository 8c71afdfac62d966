#include "application.h"

#include "accessible.h"
#include "errors.h"
#include "window_caption.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTextLayout>

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

EApplicationError::EApplicationError(const QString &message)
    : imaging::Error(message.toStdString()), raisedAt_(__builtin_return_address(0))
{
}

namespace {

QString innermostMessage(const std::exception &e)
{
    QString text = QString::fromUtf8(e.what());
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception &inner) {
        const QString innerText = innermostMessage(inner);
        if (!innerText.isEmpty())
            text = innerText;
    } catch (...) {
    }
    return text;
}

QString typeName(const std::exception &e)
{
    const char *mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

} // namespace

QString withPeriod(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

QString errorMessageText(const std::exception &e) { return withPeriod(innermostMessage(e)); }

QString applicationErrorText(const std::exception &e)
{
    // Where it was raised, counted from the start of the module holding that place.
    uintptr_t offset = 0;
    if (const auto *app = dynamic_cast<const EApplicationError *>(&e)) {
        Dl_info info{};
        if (dladdr(app->raisedAt(), &info) && info.dli_fbase)
            offset = reinterpret_cast<uintptr_t>(app->raisedAt()) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The last-chance report adds its period unless the message already ends in one.
    QString message = innermostMessage(e);
    if (!message.isEmpty() && !message.endsWith(u'.'))
        message += u'.';
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4\n")
        .arg(typeName(e), module, QStringLiteral("%1").arg(offset, 8, 16, QLatin1Char('0')).toUpper(), message);
}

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

imaging::Rgb DesktopSystemColors::systemColor(int index) const
{
    auto role = [&](QPalette::ColorRole r, QPalette::ColorGroup g = QPalette::Active) {
        const QColor c = palette_.color(g, r);
        return imaging::Rgb{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                            static_cast<uint8_t>(c.blue())};
    };
    switch (index) {
    case 0: return role(QPalette::Mid);                           // scroll bar
    case 2: return role(QPalette::Highlight);                     // active caption
    case 3: return role(QPalette::Highlight, QPalette::Inactive); // inactive caption
    case 4: return role(QPalette::Window);                        // menu
    case 5: return role(QPalette::Base);                          // window
    case 6: return role(QPalette::Shadow);                        // window frame
    case 7: return role(QPalette::WindowText);                    // menu text
    case 8: return role(QPalette::Text);                          // window text
    case 9: return role(QPalette::HighlightedText);               // caption text
    case 10:
    case 11:
    case 30: return role(QPalette::Window); // borders, menu bar
    case 12: return role(QPalette::Dark);   // workspace
    case 13:
    case 29: return role(QPalette::Highlight); // highlight, menu highlight
    case 14: return role(QPalette::HighlightedText);
    case 15: return role(QPalette::Button);
    case 16: return role(QPalette::Dark);                     // button shadow
    case 17: return role(QPalette::Text, QPalette::Disabled); // grey text
    case 18: return role(QPalette::ButtonText);
    case 19: return role(QPalette::HighlightedText, QPalette::Inactive);
    case 20: return role(QPalette::Light);    // button highlight
    case 21: return role(QPalette::Shadow);   // 3D dark shadow
    case 22: return role(QPalette::Midlight); // 3D light
    case 23: return role(QPalette::ToolTipText);
    case 24: return role(QPalette::ToolTipBase);
    case 26: return role(QPalette::Link);                              // hot light
    default: return imaging::defaultSystemColors().systemColor(index); // desktop, caption gradients
    }
}

void keepNoSettingsFiles()
{
    // Qt's file dialog keeps its folders and view in a settings file and reads it
    // back at the next start; this program keeps no settings. Pointed at a path
    // below a device file, such files can be neither read nor created, also by root.
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
}

ZanquilApplication::ZanquilApplication(int &argc, char **argv)
    : QApplication(argc, argv), systemColors_(QGuiApplication::palette())
{
    keepNoSettingsFiles();
    errorBox = [](const QString &caption, const QString &text) {
        ErrorBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, errorBoxOwner());
        box.exec();
    };
}

bool ZanquilApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showException(e);
    }
    return true;
}

void ZanquilApplication::showException(const std::exception &e) { errorBox(Title, errorMessageText(e)); }
