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

// ICU's formatters of the user's locale, made on first use and kept for as long as the
// locale stays (a list draws a date on each of its rows, and making a formatter reads ICU's
// locale data). One set per thread: an ICU formatter is not to be shared between threads.
struct Formatters {
    QString locale;
    std::unique_ptr<icu::DateFormat> abbreviatedDate;
    std::unique_ptr<icu::DateFormat> longDateShortTime;
    std::unique_ptr<icu::DateFormat> longDateMediumTime;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relative;
    bool relativeMade = false;
};

Formatters& formatters()
{
    thread_local Formatters kept;
    const QString locale = QLocale().bcp47Name();
    if (kept.locale != locale) {
        kept = Formatters();
        kept.locale = locale;
    }
    return kept;
}

// The formatter in slot, made first when none is there; none when ICU cannot make it.
const icu::DateFormat* dateFormat(std::unique_ptr<icu::DateFormat>& slot,
                                  icu::DateFormat::EStyle dateStyle,
                                  icu::DateFormat::EStyle timeStyle)
{
    if (!slot) {
        slot.reset(timeStyle == icu::DateFormat::kNone
                       ? icu::DateFormat::createDateInstance(dateStyle, userLocale())
                       : icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle,
                                                                 userLocale()));
    }
    return slot.get();
}

const icu::DateFormat* longDateFormat(Formatters& kept, icu::DateFormat::EStyle timeStyle)
{
    return dateFormat(timeStyle == icu::DateFormat::kShort ? kept.longDateShortTime
                                                           : kept.longDateMediumTime,
                      icu::DateFormat::kLong, timeStyle);
}

const icu::DateFormat* abbreviatedDateFormat(Formatters& kept)
{
    return dateFormat(kept.abbreviatedDate, icu::DateFormat::kMedium, icu::DateFormat::kNone);
}

// The relative formatter, made first when it has not been tried yet; none when ICU cannot
// make it.
const icu::RelativeDateTimeFormatter* relativeFormatter(Formatters& kept)
{
    if (!kept.relativeMade) {
        kept.relativeMade = true;
        UErrorCode status = U_ZERO_ERROR;
        // The long style writes the units out; format() (not formatNumeric()) gives the
        // named forms such as "hier" and "demain".
        auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
            userLocale(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_SUCCESS(status))
            kept.relative = std::move(formatter);
    }
    return kept.relative.get();
}

QString dateTimeText(const QDateTime& when, icu::DateFormat::EStyle timeStyle)
{
    const icu::DateFormat* format = longDateFormat(formatters(), timeStyle);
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
    const icu::RelativeDateTimeFormatter* formatter = relativeFormatter(formatters());
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    if (formatter)
        formatter->format(step.value, step.unit, text, status);
    if (!formatter || U_FAILURE(status))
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
    const icu::DateFormat* format = abbreviatedDateFormat(formatters());
    if (!format)
        return QLocale().toString(dateTime.toLocalTime().date(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(dateTime.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

void prepare()
{
    Formatters& kept = formatters();
    abbreviatedDateFormat(kept);
    longDateFormat(kept, icu::DateFormat::kShort);
    longDateFormat(kept, icu::DateFormat::kMedium);
    relativeFormatter(kept);
}

} // namespace DateTexts
