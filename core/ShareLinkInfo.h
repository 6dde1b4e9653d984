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

    static ShareLinkInfo fromJson(const Json::Value& object);

    bool operator==(const ShareLinkInfo&) const = default;
};

size_t qHash(const ShareLinkInfo& link, size_t seed = 0);
