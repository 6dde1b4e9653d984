/*
 * Maps a document's status string to the label and colour of a capsule badge, set once at
 * construction.
 */
#include "library/StatusBadge.h"

#include "library/DetailWidgets.h"
#include "platform/SystemColors.h"

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 3;

} // namespace

StatusBadge::StatusBadge(const DocumentItem& document, QWidget* parent)
    : QLabel(parent)
{
    setText(text(document));
    DetailWidgets::styleCapsule(this, TextStyle::caption, color(document), horizontalPadding,
                                verticalPadding);
}

// Exact match on the status; any other value, empty included, reads "En attente".
QString StatusBadge::text(const DocumentItem& document)
{
    if (document.status == u"active")
        return QStringLiteral("Protégé");
    if (document.status == u"destroyed")
        return QStringLiteral("Détruit");
    return QStringLiteral("En attente");
}

// Follows the same three cases as text.
QColor StatusBadge::color(const DocumentItem& document)
{
    if (document.status == u"active")
        return SystemColors::green();
    if (document.status == u"destroyed")
        return SystemColors::red();
    return SystemColors::orange();
}
