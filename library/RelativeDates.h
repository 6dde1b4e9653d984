#pragma once

#include <QDateTime>
#include <QString>

// The date texts of the document screens, in the user's locale (the default QLocale) and
// the local time zone, made when called and never refreshed. Main thread.
namespace RelativeDates {

// The time point as a phrase relative to now, in whole units with their full names and
// the locale's named forms where it has them ("hier", "il y a 3 heures", "dans 2 jours",
// "maintenant"). The unit is the largest one that fits at least once into the distance.
QString relativePhrase(const QDateTime& when, const QDateTime& now);
QString relativePhrase(const QDateTime& when);

// The long date (day, month name, year) with hours and minutes: "1 mai 2024 à 10:00".
QString longDateShortTime(const QDateTime& when);

// The long date with hours, minutes and seconds: "1 mai 2024 à 10:00:30".
QString longDateStandardTime(const QDateTime& when);

} // namespace RelativeDates
