/*
 * Lists the expiry cases, maps a number of hours back to its case, and gives each case its French
 * picker label.
 */
#include "core/LinkExpiry.h"

namespace LinkExpiries {

const QList<LinkExpiry>& allCases()
{
    static const QList<LinkExpiry> cases = {LinkExpiry::never, LinkExpiry::hour, LinkExpiry::day,
                                            LinkExpiry::week, LinkExpiry::month};
    return cases;
}

std::optional<LinkExpiry> fromRawValue(qint64 hours)
{
    for (LinkExpiry expiry : allCases()) {
        // For example, 24 matches day, while 48 matches no case and gives none.
        if (rawValue(expiry) == hours)
            return expiry;
    }
    return std::nullopt;
}

QString pickerLabel(LinkExpiry expiry)
{
    switch (expiry) {
    case LinkExpiry::never:
        return QStringLiteral("Jamais");
    case LinkExpiry::hour:
        return QStringLiteral("Dans 1 heure");
    case LinkExpiry::day:
        return QStringLiteral("Dans 24 heures");
    case LinkExpiry::week:
        return QStringLiteral("Dans 7 jours");
    case LinkExpiry::month:
        return QStringLiteral("Dans 30 jours");
    }
    // Reached only for a value outside the five enumerators; the label is then empty.
    return {};
}

} // namespace LinkExpiries
