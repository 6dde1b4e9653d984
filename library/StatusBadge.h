#pragma once

#include "core/DocumentItem.h"

#include <QColor>
#include <QLabel>

// The coloured status capsule of the document detail screen: "Protégé" in green for an
// active document, "Détruit" in red for a destroyed one, "En attente" in orange for any
// other status. Built by the detail screen; main thread.
class StatusBadge : public QLabel {
    Q_OBJECT

public:
    explicit StatusBadge(const DocumentItem& document, QWidget* parent = nullptr);

    static QString text(const DocumentItem& document);
    static QColor color(const DocumentItem& document);
};
