#pragma once

#include "core/AuditEvent.h"

#include <QDateTime>
#include <QWidget>

// One line of the detail screen's activity: the event's symbol (secondary for the
// informational types, orange for alerts), its label, "Page n" when the event names a
// page, and its time as a relative phrase with the full date and time as tooltip.
// Built by the detail screen; main thread.
class AuditRow : public QWidget {
    Q_OBJECT

public:
    // now is the moment the relative phrase is measured from.
    AuditRow(const AuditEvent& event, const QDateTime& now, QWidget* parent = nullptr);

    // "view" and "link_revoked" are informational; every other type is an alert.
    static bool isAlert(const AuditEvent& event);
};
