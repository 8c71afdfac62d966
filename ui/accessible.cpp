/*
 * Supplies Qt's accessibility layer with interfaces for this program's windows and controls,
 * chosen by class name in one factory that installAccessibility registers once. The window
 * interfaces build their child list from the widgets currently shown, so a screen reader walks
 * only what is on screen. The colour list hands out one interface per row, made on first request
 * and kept until the list's interface is destroyed. Each row reads its state from the live list
 * through a guarded pointer, so once the list is destroyed the row turns invalid and answers
 * empty. The path field adds Qt's text interface on top of a plain widget interface.
 */
#include "accessible.h"

#include "colorlistbox.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <vector>

namespace {

// A top-level window named by its caption by Qt, with hidden children left
// out (Qt lists them, unnamed): the main window (role Window, a frame on
// AT-SPI) and the error box (an alert, its message as its description).
class WindowAccessible final : public QAccessibleWidget {
public:
    WindowAccessible(QWidget *w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QString text(QAccessible::Text t) const override
    {
        // Only a QMessageBox gives its message as the Value; other windows and other kinds of text
        // fall through to Qt.
        if (const auto *box = qobject_cast<const QMessageBox *>(widget()); box && t == QAccessible::Value)
            return box->text(); // as Qt's own message box tells it
        return QAccessibleWidget::text(t);
    }

    // Count, child and index are each taken from a freshly built list, so an index names the same
    // widget in all three only while no child is shown or hidden between the calls.
    int childCount() const override { return static_cast<int>(shownChildren().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const std::vector<QWidget *> shown = shownChildren();
        if (index < 0 || index >= static_cast<int>(shown.size()))
            return nullptr;
        // The child's interface comes from Qt's factories, so it may be one of the custom
        // interfaces in this file.
        return QAccessible::queryAccessibleInterface(shown[static_cast<size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const std::vector<QWidget *> shown = shownChildren();
        // A null child, or one that is not a shown child, gives -1.
        for (size_t i = 0; child && i < shown.size(); ++i)
            if (shown[i] == child->object())
                return static_cast<int>(i);
        return -1;
    }

private:
    std::vector<QWidget *> shownChildren() const
    {
        std::vector<QWidget *> shown;
        // Only direct children are included, in Qt's child order; other top-level windows parented
        // here, and hidden widgets, are left out.
        for (QObject *o : widget()->children())
            if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow() && !w->isHidden())
                shown.push_back(w);
        return shown;
    }
};

class ColorListAccessible;

// One colour of the list, as the user can use it: disabled with its list,
// focused only while the list has the focus.
class ColorItemAccessible final : public QAccessibleInterface {
public:
    ColorItemAccessible(TColorListBox *list, int row) : list_(list), row_(row) {}

    // A row is valid only while the list exists and still has that row; text, rect and state check
    // this first, so a stale row answers empty instead of reading a missing item.
    bool isValid() const override { return list_ && row_ < list_->count(); }
    // No QObject stands behind a row; the row is tied into the tree only through parent() and the
    // list's child().
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const QListWidgetItem *item = list_->item(row_);
        if (t == QAccessible::Name)
            return item->text();
        if (t == QAccessible::Description)
            return item->data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = list_->visualItemRect(list_->item(row_));
        // The item rectangle is in viewport coordinates; mapping its corner through the viewport
        // gives the screen rectangle that assistive tools expect.
        return {list_->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid())
            return st;
        const bool enabled = list_->isEnabled();
        const bool current = list_->currentRow() == row_;
        st.disabled = !enabled;
        st.selectable = enabled;
        st.focusable = enabled;
        st.selected = current;
        // A row is focused only when the list is enabled, the row is current and the list has
        // keyboard focus; for example, current row 3 in a list without focus is selected but not
        // focused.
        st.focused = enabled && current && list_->hasFocus();
        const QRect r = list_->visualItemRect(list_->item(row_));
        // A row that is scrolled out of the viewport, or that belongs to a hidden list, is
        // reported both invisible and offscreen.
        st.invisible = !list_->isVisible() || !list_->viewport()->rect().intersects(r);
        st.offscreen = st.invisible;
        return st;
    }

private:
    // QPointer becomes null when the list is destroyed, which isValid and window depend on.
    QPointer<TColorListBox> list_;
    int row_;
};

// The colour list with its items; the focus is on the current item while the
// list has it, never on both.
class ColorListAccessible final : public QAccessibleWidget {
public:
    explicit ColorListAccessible(TColorListBox *list) : QAccessibleWidget(list, QAccessible::List) {}
    ~ColorListAccessible() override
    {
        // Frees each row interface made in child() through its id in Qt's registry; empty slots,
        // for rows never asked for, are skipped.
        for (ColorItemAccessible *item : items_) {
            if (!item)
                continue;
            if (const QAccessible::Id id = QAccessible::uniqueId(item))
                QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override { return list()->count(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= list()->count())
            return nullptr;
        // The cache grows to the row count and never shrinks. For example, the first request for
        // row 3 of 50 makes 50 empty slots and one interface, and later requests for row 3 return
        // that same pointer, so the row keeps one identity.
        if (items_.size() < static_cast<size_t>(list()->count()))
            items_.resize(static_cast<size_t>(list()->count()), nullptr);
        ColorItemAccessible *&item = items_[static_cast<size_t>(index)];
        if (!item)
            item = new ColorItemAccessible(list(), index);
        return item;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Only rows already handed out can match; any other interface gives -1.
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == child)
                return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Qt passes screen coordinates, while indexAt expects viewport coordinates; a point on no
        // row gives nullptr.
        const QPoint local = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(local);
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        // With no current row, currentRow is -1 and nothing is focused.
        return list()->hasFocus() && list()->currentRow() >= 0 ? child(list()->currentRow()) : nullptr;
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        // While a row holds the focus, the list clears its own focused flag, so only one of them
        // is reported focused.
        if (focusChild())
            st.focused = false;
        return st;
    }

private:
    TColorListBox *list() const { return static_cast<TColorListBox *>(widget()); }
    // mutable because the const child() fills the cache.
    mutable std::vector<ColorItemAccessible *> items_;
};

// The path field: read-only, its text readable and selectable.
class PathFieldAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PathFieldAccessible(QLineEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return edit()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        // Both flags follow the edit's read-only setting, so the two flags never agree.
        st.readOnly = edit()->isReadOnly();
        st.editable = !edit()->isReadOnly();
        // The text is selectable even when the field is read-only.
        st.selectableText = true;
        return st;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // Returns this same object as the text interface, so Qt's text and selection calls reach
        // the methods below.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && edit()->hasSelectedText()) {
            *startOffset = edit()->selectionStart();
            *endOffset = edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        // QLineEdit::setSelection takes a start and a length; for example, offsets 4 to 10 select
        // 6 characters from 4.
        edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        // The range is half-open: offsets 2..5 return three characters.
        return edit()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    // No per-character geometry is given; each character reports an empty rectangle.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // Moving the cursor to the end and then to the start leaves it at the start, and each move
        // scrolls the edit to keep the cursor in view.
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }
};

// A dialog's row of buttons: Qt reports it focused along with its focused
// button (the row passes the focus on to it); only the button is.
class ButtonBoxAccessible final : public QAccessibleWidget {
public:
    explicit ButtonBoxAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Grouping) {}
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        // Focused only when the box itself is the focus widget, so a focused button inside it no
        // longer makes the box report focus as well.
        st.focused = QApplication::focusWidget() == widget();
        return st;
    }
};

QAccessibleInterface *windowAccessible(const QString &className, QObject *object)
{
    // Every interface made here wraps a QWidget, so non-widgets get nullptr and are left to Qt.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Each name picks one class, and the casts below rely on that match; any other class returns
    // nullptr, so Qt falls back to its own interfaces.
    if (className == QLatin1String("TfrmMain"))
        return new WindowAccessible(widget, QAccessible::Window);
    if (className == QLatin1String("ErrorBox"))
        return new WindowAccessible(widget, QAccessible::AlertMessage);
    if (className == QLatin1String("QDialogButtonBox"))
        return new ButtonBoxAccessible(widget);
    if (className == QLatin1String("TColorListBox"))
        return new ColorListAccessible(static_cast<TColorListBox *>(widget));
    if (className == QLatin1String("TPathEdit"))
        return new PathFieldAccessible(static_cast<QLineEdit *>(widget));
    return nullptr;
}

} // namespace

void installAccessibility()
{
    // A function-local static is initialised only once, even across threads, so the first call
    // installs the factory and later calls do nothing.
    static const bool installed = (QAccessible::installFactory(windowAccessible), true);
    (void)installed;
}
