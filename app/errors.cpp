/*
 * Records, on construction, the return address into the code that raised the error.
 */
#include "errors.h"

EApplicationError::EApplicationError(const QString &message)
    : imaging::Error(message.toStdString()), raisedAt_(__builtin_return_address(0))
{
}
