#include "library/DateTexts.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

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

} // namespace

namespace DateTexts {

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
