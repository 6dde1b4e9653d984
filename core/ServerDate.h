#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

// Reading of the server's date-time texts ("createdAt", "expiresAt"), which follow the
// internet date-time format of RFC 3339 (section 5.6): a full date, "T", a full time with
// seconds, then the zone, "Z" or a numeric offset ±hh:mm. A date without a time, a time
// without seconds, or a time without a zone is not read. Qt's own ISO 8601 reading is not
// used: it takes a date alone, and a time without a zone as local time.
//
// Two readers, told apart by the fractional seconds: isoDateFormatterFractional reads only
// texts that carry them (2025-03-01T10:20:30.123Z), isoDateFormatterPlain only texts
// without (2025-03-01T10:20:30Z). parseServerDate tries them in that order.
//
// What else is read, and what is not:
// - "T" and "Z" may be written in lower case ("t", "z"), as RFC 3339 allows; a space in
//   place of "T" is not read.
// - The fraction is "." and 1 to 9 digits; the time point keeps milliseconds, further
//   digits being dropped (truncated, not rounded). A comma, or "." without digits, is
//   not read.
// - The offset needs its colon: +0100 and +01 are not read. -00:00 reads as UTC.
// - Every field has its exact number of ASCII digits and lies in its range: year 0001 to
//   9999, month 01 to 12, the day within its month (29 February in leap years only),
//   hour 00 to 23, minutes and seconds 00 to 59 (a leap second :60 is not read), offset
//   hours 00 to 23 and minutes 00 to 59.
// - Nothing may come before or after the text, whitespace included.
//
// The readers hold no state; each is made once per process, on first use (thread-safe),
// and only read afterwards, from any thread.
class IsoDateFormatter {
public:
    enum class FractionalSeconds { absent, required };

    explicit constexpr IsoDateFormatter(FractionalSeconds fractionalSeconds)
        : m_fractionalSeconds(fractionalSeconds)
    {
    }

    // The time point that text names, in UTC, or none when this reader does not read it.
    std::optional<QDateTime> date(QStringView text) const;

private:
    FractionalSeconds m_fractionalSeconds;
};

// The reader of date-times with fractional seconds.
const IsoDateFormatter& isoDateFormatterFractional();
// The reader of date-times without fractional seconds.
const IsoDateFormatter& isoDateFormatterPlain();

// The time point of a server date text: the fractional reader's, else the plain reader's,
// else none.
std::optional<QDateTime> parseServerDate(QStringView text);
