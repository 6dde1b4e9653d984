#pragma once

#include <QDateTime>
#include <QString>

// Date texts of the library screens, in the user's locale (the default QLocale), computed
// when called and never refreshed. Main thread.
namespace DateTexts {

// The date alone in the locale's abbreviated style ("1 mars 2025" in French, "Mar 1, 2025"
// in American English), in local time.
QString abbreviatedDate(const QDateTime& dateTime);

} // namespace DateTexts
