#pragma once

#include "core/Json.h"

#include <QString>

// Replies of the protect-flow endpoints. Plain values read from JSON.

// Where to send the ciphertext of a new document.
struct UploadSlot {
    QString id;
    // An absolute URL, or a path beginning with "/" under the base URL.
    QString uploadUrl;

    static UploadSlot fromJson(Json::Reader& reader);
    bool operator==(const UploadSlot&) const = default;
};

// The document once the server has checked its ciphertext.
struct FinalizedDocument {
    QString id;
    QString name;
    qint64 pageCount = 0;

    static FinalizedDocument fromJson(Json::Reader& reader);
    bool operator==(const FinalizedDocument&) const = default;
};

// A new share link; only token is used, but all three members are required.
struct CreatedShare {
    QString shareId;
    QString token;
    QString url;

    static CreatedShare fromJson(Json::Reader& reader);
    bool operator==(const CreatedShare&) const = default;
};
