/*
 * Parses RFC 3339 date-times by hand: two helpers consume fixed-width digits and single
 * characters, advancing a position that IsoDateFormatter::date threads through each field, and the
 * parse fails at the first mismatch. The two formatters differ only in whether the fraction must
 * be there, and parseServerDate tries them in turn.
 */
#include "core/ServerDate.h"

#include <QDate>
#include <QTime>

namespace {

// Reads exactly count ASCII digits at pos and moves past them.
std::optional<int> readDigits(QStringView text, qsizetype& pos, int count)
{
    // Checks the length first, so too few characters left fails without reading past the end; pos
    // moves only on success.
    if (text.size() - pos < count)
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    pos += count;
    return value;
}

// Moves past the character at pos when it is one of the two given.
bool readCharacter(QStringView text, qsizetype& pos, char16_t c, char16_t alternative = 0)
{
    if (pos >= text.size())
        return false;
    const char16_t found = text[pos].unicode();
    // An alternative of 0 stands for none, so only c matches then.
    if (found != c && (alternative == 0 || found != alternative))
        return false;
    ++pos;
    return true;
}

} // namespace

std::optional<QDateTime> IsoDateFormatter::date(QStringView text) const
{
    qsizetype pos = 0;

    const auto year = readDigits(text, pos, 4);
    if (!year || !readCharacter(text, pos, u'-'))
        return std::nullopt;
    const auto month = readDigits(text, pos, 2);
    if (!month || !readCharacter(text, pos, u'-'))
        return std::nullopt;
    const auto day = readDigits(text, pos, 2);
    if (!day || !readCharacter(text, pos, u'T', u't'))
        return std::nullopt;

    const auto hour = readDigits(text, pos, 2);
    if (!hour || !readCharacter(text, pos, u':'))
        return std::nullopt;
    const auto minute = readDigits(text, pos, 2);
    if (!minute || !readCharacter(text, pos, u':'))
        return std::nullopt;
    const auto second = readDigits(text, pos, 2);
    if (!second)
        return std::nullopt;

    int millisecond = 0;
    if (readCharacter(text, pos, u'.')) {
        // A fraction makes the plain reader fail here, and its absence makes the fractional one
        // fail below, so at most one reader takes any text.
        if (m_fractionalSeconds != FractionalSeconds::required)
            return std::nullopt;
        int count = 0;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
            // Only the first three digits count: .123456 keeps 123 and skips the other three.
            if (count < 3)
                millisecond = millisecond * 10 + (text[pos].unicode() - u'0');
            ++count;
            ++pos;
        }
        if (count == 0 || count > 9)
            return std::nullopt;
        // Scales a short fraction to milliseconds: .5 reads 5, then becomes 50 and then 500.
        for (int i = count; i < 3; ++i)
            millisecond *= 10;
    } else if (m_fractionalSeconds == FractionalSeconds::required) {
        return std::nullopt;
    }

    int offsetSeconds = 0;
    if (!readCharacter(text, pos, u'Z', u'z')) {
        int sign = 0;
        if (readCharacter(text, pos, u'+'))
            sign = 1;
        else if (readCharacter(text, pos, u'-'))
            sign = -1;
        else
            return std::nullopt;
        const auto offsetHours = readDigits(text, pos, 2);
        if (!offsetHours || !readCharacter(text, pos, u':'))
            return std::nullopt;
        const auto offsetMinutes = readDigits(text, pos, 2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
    }
    // Any character left over, such as a trailing space, refuses the text.
    if (pos != text.size())
        return std::nullopt;

    // QDate knows no year 0, which keeps 0000 out; it checks the day against the month.
    if (!QDate::isValid(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const QDateTime written(QDate(*year, *month, *day),
                            QTime(*hour, *minute, *second, millisecond), Qt::UTC);
    // Subtracting the offset turns the written time into UTC, possibly on another day:
    // 00:30:00+01:00 becomes 23:30:00Z of the day before, and -05:30 (offsetSeconds -19800) adds
    // 19800 seconds.
    return written.addSecs(-offsetSeconds);
}

const IsoDateFormatter& isoDateFormatterFractional()
{
    static const IsoDateFormatter formatter(IsoDateFormatter::FractionalSeconds::required);
    return formatter;
}

const IsoDateFormatter& isoDateFormatterPlain()
{
    static const IsoDateFormatter formatter(IsoDateFormatter::FractionalSeconds::absent);
    return formatter;
}

std::optional<QDateTime> parseServerDate(QStringView text)
{
    // Texts with a fraction end here; the plain reader only sees the rest.
    if (auto date = isoDateFormatterFractional().date(text))
        return date;
    return isoDateFormatterPlain().date(text);
}
