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

    static AuditEvent fromJson(Json::Reader& reader);

    // The French label of the event type (exact, case-sensitive match), or the type
    // itself when it is not a known one.
    QString label() const;
    // The system symbol name of the event type; "exclamationmark.triangle" for any type
    // without a symbol of its own.
    QString symbolName() const;

    bool operator==(const AuditEvent&) const = default;
};

size_t qHash(const AuditEvent& event, size_t seed = 0);

// Made of Qt values only: a list grows by moving its bytes, without copying each record.
Q_DECLARE_TYPEINFO(AuditEvent, Q_RELOCATABLE_TYPE);
