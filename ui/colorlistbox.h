#pragma once

#include "colors.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QStyledItemDelegate>

// The colour list: the 50 named colours with their swatches. OnClick fires
// when the list itself changes the selection (mouse, keys, type-ahead), never
// when code selects an item.
class TColorListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TColorListBox(QWidget *parent = nullptr);

    static constexpr int RowHeight = 16;
    static constexpr int TypeAheadResetMs = 500;

    int ItemIndex() const { return currentRow(); }
    void setItemIndex(int index); // from code: fires nothing
    imaging::TColor Selected() const;
    imaging::TColor colorAt(int index) const;

    // Where system colours come from when a swatch is painted.
    void setSystemColors(const imaging::SystemColorProvider *colors) { systemColors_ = colors; }
    const imaging::SystemColorProvider &systemColors() const;

signals:
    void OnClick();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void typeAhead(const QString &text, bool backspace);
    void selectAndFire(int index);

    bool selectingFromCode_ = false;
    QString search_;
    QElapsedTimer lastKey_;
    const imaging::SystemColorProvider *systemColors_ = nullptr;
};

// Paints one row: swatch, frame and name.
class ColorItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ColorItemDelegate(TColorListBox *list) : QStyledItemDelegate(list), list_(list) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    TColorListBox *list_;
};
