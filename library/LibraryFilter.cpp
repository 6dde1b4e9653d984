/*
 * Maps each library filter to its raw status value, its French sidebar title and its symbol name.
 * fromRawValue inverts rawValue by scanning allCases, so a new enumerator needs a case in each
 * switch and an entry in allCases. holds compares a document's status with the raw value, except
 * for all.
 */
#include "library/LibraryFilter.h"

namespace LibraryFilters {

const QList<LibraryFilter>& allCases()
{
    static const QList<LibraryFilter> cases{LibraryFilter::all, LibraryFilter::active,
                                            LibraryFilter::destroyed};
    return cases;
}

QString rawValue(LibraryFilter filter)
{
    switch (filter) {
    case LibraryFilter::all:
        return QStringLiteral("all");
    case LibraryFilter::active:
        return QStringLiteral("active");
    case LibraryFilter::destroyed:
        return QStringLiteral("destroyed");
    }
    // Reached only for a value outside the listed enumerators; it yields an empty string.
    return {};
}

std::optional<LibraryFilter> fromRawValue(const QString& raw)
{
    // A linear scan of the three cases; any text that matches no raw value, the empty string
    // included, gives none.
    for (LibraryFilter filter : allCases()) {
        if (rawValue(filter) == raw)
            return filter;
    }
    return std::nullopt;
}

QString title(LibraryFilter filter)
{
    switch (filter) {
    case LibraryFilter::all:
        return QStringLiteral("Tous les documents");
    case LibraryFilter::active:
        return QStringLiteral("Protégés");
    case LibraryFilter::destroyed:
        return QStringLiteral("Détruits");
    }
    return {};
}

QString symbolName(LibraryFilter filter)
{
    switch (filter) {
    case LibraryFilter::all:
        return QStringLiteral("tray");
    case LibraryFilter::active:
        return QStringLiteral("lock.doc");
    case LibraryFilter::destroyed:
        return QStringLiteral("flame");
    }
    return {};
}

bool holds(LibraryFilter filter, const DocumentItem& document)
{
    // For all the status is never read, so documents with any status, even unknown ones, are held.
    return filter == LibraryFilter::all || document.status == rawValue(filter);
}

} // namespace LibraryFilters
