#pragma once

#include "core/Error.h"

#include <QtGlobal>

// Every failure that the service client judges itself: the HTTP status (0 when no HTTP
// reply came or the failure was found before sending) and the message shown unchanged.
class APIError : public Error {
public:
    APIError(qint64 status, QString message)
        : Error(message)
        , status(status)
        , message(std::move(message))
    {
    }

    const qint64 status;
    const QString message;
};
