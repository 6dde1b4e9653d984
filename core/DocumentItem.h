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

    static DocumentItem fromJson(Json::Reader& reader);

    // The views of all its links; an absent list counts as empty.
    qint64 totalViews() const;
    // "0 page", "1 page", "12 pages".
    QString pagesLabel() const;
    // "Aucun lien", "1 lien", "2 liens".
    QString linksLabel() const;

    bool operator==(const DocumentItem&) const = default;
};

size_t qHash(const DocumentItem& document, size_t seed = 0);

// Made of Qt values only: a list grows by moving its bytes, without copying each record.
Q_DECLARE_TYPEINFO(DocumentItem, Q_RELOCATABLE_TYPE);
