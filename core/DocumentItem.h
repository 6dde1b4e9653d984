#pragma once

#include "core/Json.h"
#include "core/ShareLinkInfo.h"

#include <QList>
#include <QString>

#include <optional>

// One protected document as the server lists it. Identity: id. An absent list of shares
// and an empty one are told apart.
struct DocumentItem {
    QString id;
    QString name;
    qint64 pageCount = 0;
    QString status;
    QString createdAt;
    std::optional<QList<ShareLinkInfo>> shares;

    static DocumentItem fromJson(const Json::Value& object);

    bool operator==(const DocumentItem&) const = default;
};

size_t qHash(const DocumentItem& document, size_t seed = 0);
