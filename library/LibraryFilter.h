#pragma once

#include "core/DocumentItem.h"

#include <QList>
#include <QString>

#include <optional>

// The library sidebar's filter of the document list. The raw value is what the filter
// compares a document's status with (exactly, case-sensitive); all holds every document.
enum class LibraryFilter { all, active, destroyed };

namespace LibraryFilters {

// Every filter, in the order of the sidebar rows.
const QList<LibraryFilter>& allCases();

QString rawValue(LibraryFilter filter);
// The filter of a raw value; none for any other text.
std::optional<LibraryFilter> fromRawValue(const QString& rawValue);

// "Tous les documents", "Protégés", "Détruits".
QString title(LibraryFilter filter);
// The sidebar row's symbol name.
QString symbolName(LibraryFilter filter);

// Whether the filter lists the document: every document for all, else the documents whose
// status is the raw value.
bool holds(LibraryFilter filter, const DocumentItem& document);

} // namespace LibraryFilters
