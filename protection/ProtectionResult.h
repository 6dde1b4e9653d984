#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

// What a successful protect run made: the server's document (its id, its own name for
// it, its page count, all from the finalize reply) and the share link. Plain value.
struct ProtectionResult {
    QString documentId;
    QString name;
    qint64 pageCount = 0;
    QUrl shareURL;

    bool operator==(const ProtectionResult&) const = default;
};

Q_DECLARE_METATYPE(ProtectionResult)
