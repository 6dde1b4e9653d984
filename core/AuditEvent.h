#pragma once

#include "core/Json.h"

#include <QString>
#include <QUuid>

#include <optional>

// One event that a recipient's reader reported for a document. Read from JSON only; each
// read makes a fresh random id, so two readings of the same JSON never compare equal.
struct AuditEvent {
    QUuid id;
    QString eventType;
    std::optional<QString> shareId;
    std::optional<qint64> pageNumber;
    QString createdAt;

    static AuditEvent fromJson(const Json::Value& object);

    bool operator==(const AuditEvent&) const = default;
};

size_t qHash(const AuditEvent& event, size_t seed = 0);
