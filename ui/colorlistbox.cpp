/*
 * Fills a list widget with the named colours of imaging::colorTable, paints each row as a swatch
 * with its name through ColorItemDelegate, and answers screen readers through ColorListItem. A
 * selection change made by the user emits OnClick. setItemIndex raises selectingFromCode_ around
 * its own change so that the same signal stays quiet. Typed characters search the names by prefix,
 * and the search starts over after TypeAheadResetMs without a key.
 */
#include "colorlistbox.h"

#include "accessible.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

// One colour of the list. A screen reader gets its name and, as description,
// its RGB value as painted (system colours resolved at the time of asking).
class ColorListItem : public QListWidgetItem {
public:
    ColorListItem(const QString &name, const TColorListBox *list) : QListWidgetItem(name), list_(list) {}

    // Only the description is computed here. The item looks up its row and resolves the colour
    // each time it is asked, so it follows the current system colours; for example, channels 10,
    // 20 and 30 read "RGB(10, 20, 30)".
    QVariant data(int role) const override
    {
        if (role != Qt::AccessibleDescriptionRole)
            return QListWidgetItem::data(role);
        const int row = list_->row(this);
        const imaging::Rgb c = imaging::resolveColor(list_->colorAt(row), list_->systemColors());
        return QStringLiteral("RGB(%1, %2, %3)").arg(c.r).arg(c.g).arg(c.b);
    }

private:
    const TColorListBox *list_;
};

} // namespace

TColorListBox::TColorListBox(QWidget *parent) : QListWidget(parent)
{
    // Every list makes sure the accessibility factory is installed; repeated calls do nothing.
    installAccessibility();
    setItemDelegate(new ColorItemDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    for (const imaging::ColorItem &c : imaging::colorTable())
        addItem(new ColorListItem(QString::fromLatin1(c.name.data(), static_cast<qsizetype>(c.name.size())), this));
    selectingFromCode_ = true;
    setCurrentRow(0); // a fresh list selects black, like the platform's own
    selectingFromCode_ = false;
    // Besides selectAndFire, this is the only route to OnClick: any change of the current row that
    // is not flagged as coming from code.
    connect(this, &QListWidget::currentRowChanged, this, [this](int) {
        if (!selectingFromCode_)
            emit OnClick();
    });
}

void TColorListBox::setItemIndex(int index)
{
    selectingFromCode_ = true;
    setCurrentRow(index);
    selectingFromCode_ = false;
}

imaging::TColor TColorListBox::colorAt(int index) const
{
    // An index outside the table, including -1 when no row is current, gives black.
    if (index < 0 || index >= imaging::ColorItemCount)
        return imaging::rgbColor(0, 0, 0);
    return imaging::colorTable()[static_cast<size_t>(index)].value;
}

imaging::TColor TColorListBox::Selected() const { return colorAt(currentRow()); }

const imaging::SystemColorProvider &TColorListBox::systemColors() const
{
    return systemColors_ ? *systemColors_ : imaging::defaultSystemColors();
}

void TColorListBox::showEvent(QShowEvent *event)
{
    QListWidget::showEvent(event);
    // When the list is shown, its current row is scrolled back into view if it was out of view.
    if (currentItem())
        scrollToItem(currentItem(), QAbstractItemView::EnsureVisible);
}

void TColorListBox::selectAndFire(int index)
{
    setItemIndex(index);
    scrollToItem(item(index));
    // Emitted directly because setItemIndex keeps the change signal quiet, and so that typing the
    // name of the row already selected still reports it.
    emit OnClick(); // also when the item was already selected
}

void TColorListBox::typeAhead(const QString &text, bool backspace)
{
    // The first key, or any key arriving TypeAheadResetMs or more after the last, starts a new
    // search. For example, "b" and "l" typed within 500 ms search "bl", while "g" after a pause
    // searches "g" alone.
    if (!lastKey_.isValid() || lastKey_.elapsed() >= TypeAheadResetMs)
        search_.clear();
    lastKey_.restart();
    if (backspace) {
        search_.chop(1);
        // A backspace that empties the search, including one after a pause, selects the first row.
        if (search_.isEmpty()) {
            selectAndFire(0);
            return;
        }
    } else {
        search_ += text;
    }
    // Picks the first item, in list order, whose name starts with the search text, ignoring case.
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text().startsWith(search_, Qt::CaseInsensitive)) {
            selectAndFire(i);
            return;
        }
    }
    // A search text that begins no item changes nothing.
}

void TColorListBox::keyPressEvent(QKeyEvent *event)
{
    // Shift still counts as plain, so capitals reach the type-ahead; combinations with Ctrl, Alt
    // or Meta go to the list's own handling.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && event->key() == Qt::Key_Backspace) {
        typeAhead({}, true);
        event->accept();
        return;
    }
    const QString text = event->text();
    if (plain && !text.isEmpty() && text.at(0).isPrint()) {
        typeAhead(text, false);
        event->accept();
        return;
    }
    // Arrow, paging and other keys move the current row through the widget, and the connection
    // made in the constructor turns that move into OnClick.
    QListWidget::keyPressEvent(event);
}

void ColorItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const bool enabled = option.state & QStyle::State_Enabled;
    const QPalette &pal = option.palette;
    // In a disabled list, colours come from the Disabled palette group, so the row is drawn
    // dimmed.
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    painter->save();
    painter->fillRect(row, selected ? pal.color(group, QPalette::Highlight) : pal.color(group, QPalette::Base));

    const imaging::Rgb c = imaging::resolveColor(list_->colorAt(index.row()), list_->systemColors());
    const QColor colour(c.r, c.g, c.b);
    const QRect swatch(row.left() + 1, row.top() + 1, 19, 14);
    painter->fillRect(swatch, colour);
    QColor frame = colour;
    // The frame is black when any channel of the swatch is above 192, white when the row is
    // selected, and otherwise the swatch colour itself, so it does not show. For example, (200, 0,
    // 0) gets a black frame, and (0, 0, 128) on a selected row gets a white one.
    if (c.r > 192 || c.g > 192 || c.b > 192)
        frame = Qt::black;
    else if (selected)
        frame = Qt::white;
    painter->setPen(frame);
    painter->drawRect(swatch.adjusted(0, 0, -1, -1));

    painter->setPen(selected ? pal.color(group, QPalette::HighlightedText) : pal.color(group, QPalette::Text));
    painter->setFont(option.font);
    // The name begins 25 pixels in, past the 19-pixel swatch and its 1-pixel margin.
    const QRect textRect(row.left() + 25, row.top(), row.width() - 25, row.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize ColorItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Every row is RowHeight tall whatever the font; only the width comes from the style.
    return {QStyledItemDelegate::sizeHint(option, index).width(), TColorListBox::RowHeight};
}
