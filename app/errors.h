#pragma once

#include "error.h"

#include <QString>

// Errors of the application shell. Each remembers where it was raised, for
// the last-chance report at start-up.
class EApplicationError : public imaging::Error {
public:
    explicit EApplicationError(const QString &message);
    const void *raisedAt() const { return raisedAt_; }

private:
    const void *raisedAt_;
};

class EStyleEngineException : public EApplicationError {
public:
    using EApplicationError::EApplicationError;
};
