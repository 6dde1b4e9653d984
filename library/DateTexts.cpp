#include "library/DateTexts.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace {

icu::Locale userLocale()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
    return U_SUCCESS(status) ? locale : icu::Locale::getDefault();
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString dateTimeText(const QDateTime& when, icu::DateFormat::EStyle timeStyle)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, timeStyle, userLocale()));
    if (!format) {
        const QLocale locale;
        return locale.toString(when.toLocalTime(), QLocale::LongFormat);
    }
    icu::UnicodeString text;
    format->format(static_cast<UDate>(when.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

// The largest unit that fits at least once into the distance, and the whole number of
// those units (truncated towards zero), signed: negative in the past.
struct Distance {
    double value;
    URelativeDateTimeUnit unit;
};

Distance distance(qint64 seconds)
{
    constexpr qint64 minute = 60;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    const qint64 magnitude = std::llabs(seconds);
    if (magnitude < minute)
        return {double(seconds), UDAT_REL_UNIT_SECOND};
    if (magnitude < hour)
        return {double(seconds / minute), UDAT_REL_UNIT_MINUTE};
    if (magnitude < day)
        return {double(seconds / hour), UDAT_REL_UNIT_HOUR};
    const qint64 days = seconds / day;
    if (std::llabs(days) < 7)
        return {double(days), UDAT_REL_UNIT_DAY};
    if (std::llabs(days) < 30)
        return {double(days / 7), UDAT_REL_UNIT_WEEK};
    if (std::llabs(days) < 365)
        return {double(days / 30), UDAT_REL_UNIT_MONTH};
    return {double(days / 365), UDAT_REL_UNIT_YEAR};
}

} // namespace

namespace DateTexts {

QString relativePhrase(const QDateTime& when, const QDateTime& now)
{
    const Distance step = distance(now.secsTo(when));
    UErrorCode status = U_ZERO_ERROR;
    // The long style writes the units out; format() (not formatNumeric()) gives the named
    // forms such as "hier" and "demain".
    icu::RelativeDateTimeFormatter formatter(userLocale(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status))
        formatter.format(step.value, step.unit, text, status);
    if (U_FAILURE(status))
        return longDateShortTime(when);
    return fromIcu(text);
}

QString relativePhrase(const QDateTime& when)
{
    return relativePhrase(when, QDateTime::currentDateTimeUtc());
}

QString longDateShortTime(const QDateTime& when)
{
    return dateTimeText(when, icu::DateFormat::kShort);
}

QString longDateStandardTime(const QDateTime& when)
{
    return dateTimeText(when, icu::DateFormat::kMedium);
}

QString abbreviatedDate(const QDateTime& dateTime)
{
    // ICU's medium date style is the abbreviated one: the month's short name, no weekday.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, userLocale()));
    if (!format)
        return QLocale().toString(dateTime.toLocalTime().date(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(dateTime.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

} // namespace DateTexts
