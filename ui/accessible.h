#pragma once

#include <QLineEdit>

// The path field: a line edit that only shows the path. Its own class so that
// screen readers are told it is read-only and not editable (Qt's line edit
// reports both).
class TPathEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
};

// Makes screen readers see the window as it is shown: the main window as a
// window named by its caption with only its shown controls, the colour items
// disabled with their list and focused only when the list has the focus, the
// path field read-only. Safe to call more than once.
void installAccessibility();
