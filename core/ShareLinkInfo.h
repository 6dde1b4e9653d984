#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One share link of a document, as the document list gives it. Identity: token.
struct ShareLinkInfo {
    QString token;
    QString watermarkText;
    qint64 viewCount = 0;
    std::optional<qint64> maxViews;
    bool isRevoked = false;
    std::optional<bool> appOnly;
    std::optional<QString> expiresAt;
    QString createdAt;

    static ShareLinkInfo fromJson(Json::Reader& reader);

    // "0 vue", "1 vue", "3 vues", then " sur " and the limit when there is one.
    QString viewsLabel() const;
    // Revoked, or expired by the clock: now is not earlier than a readable expiry. An
    // absent or unreadable expiry never expires.
    bool isInactive() const;
    // The same rule at the given time point.
    bool isInactive(const QDateTime& now) const;

    bool operator==(const ShareLinkInfo&) const = default;
};

size_t qHash(const ShareLinkInfo& link, size_t seed = 0);

// Made of Qt values only: a list grows by moving its bytes, without copying each record.
Q_DECLARE_TYPEINFO(ShareLinkInfo, Q_RELOCATABLE_TYPE);
