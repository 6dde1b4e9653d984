#pragma once

#include <QDateTime>
#include <QString>

// The date texts of the library screens, in the user's locale (the default QLocale) and
// the local time zone, made when called and never refreshed. Main thread.
namespace DateTexts {

// The time point as a phrase relative to now, in whole units with their full names and
// the locale's named forms where it has them ("hier", "il y a 3 heures", "dans 2 jours",
// "maintenant"). The unit is the largest one that fits at least once into the distance.
QString relativePhrase(const QDateTime& when, const QDateTime& now);
QString relativePhrase(const QDateTime& when);

// The date alone in the locale's abbreviated style ("1 mars 2025" in French, "Mar 1, 2025"
// in American English), in local time.
QString abbreviatedDate(const QDateTime& dateTime);

// The long date (day, month name, year) with hours and minutes: "1 mai 2024 à 10:00".
QString longDateShortTime(const QDateTime& when);

// The long date with hours, minutes and seconds: "1 mai 2024 à 10:00:30".
QString longDateStandardTime(const QDateTime& when);

// Makes the formatters of the user's locale that the texts above use, if they are not made
// yet: ICU reads its locale data for the first of them (a few milliseconds), which a screen
// can have done while it shows no date yet.
void prepare();

} // namespace DateTexts
