#pragma once

#include <QList>
#include <QString>

#include <optional>

// The expiry chosen for a new share link; the value is a whole number of hours.
enum class LinkExpiry : int {
    never = 0,
    hour = 1,
    day = 24,
    week = 168,
    month = 720,
};

namespace LinkExpiries {

// Every case, in the order that the pickers show them.
const QList<LinkExpiry>& allCases();
// The case of a raw value in hours; none for any other number.
std::optional<LinkExpiry> fromRawValue(qint64 hours);
inline int rawValue(LinkExpiry expiry) { return int(expiry); }
QString pickerLabel(LinkExpiry expiry);

} // namespace LinkExpiries

inline size_t qHash(LinkExpiry expiry, size_t seed = 0)
{
    return ::qHash(int(expiry), seed);
}
