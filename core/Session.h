#pragma once

#include "core/Json.h"
#include "core/UserInfo.h"

#include <QByteArray>
#include <QString>

// The signed-in user and the bearer token of its server session. Plain value; persisted
// by the session store and held by the application and quick-protect models.
struct Session {
    QString token;
    UserInfo user;

    static Session fromJson(Json::Reader& reader);
    // Reads the stored form; DecodingError when the bytes are not a Session.
    static Session fromJsonBytes(const QByteArray& bytes);
    // The stored form: compact JSON with "token" and "user".
    QByteArray toJsonBytes() const;

    bool operator==(const Session&) const = default;
};
