#pragma once

#include <QString>

#include <exception>

// The text the error display shows for an exception: the innermost non-empty
// message of a nested chain, with a "." appended when it ends in a character
// above U+002E.
QString errorMessageText(const std::exception &e);
QString withPeriod(const QString &text);

// "Exception %s in module %s at %p." with the message: the last-chance report.
QString applicationErrorText(const std::exception &e);
